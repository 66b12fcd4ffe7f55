#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orl {

// Which live node runs which test, decided by every node alone from the same list of live nodes
// (rendezvous hashing): each test goes to the node with the highest score for the pair (node, test).
// Tests spread evenly; when a node leaves only its own tests move (each to the node that scored next),
// and a node that joins takes about one share from every other node. The score is a fixed function of
// the two names, the same on every machine and in every build. Plain functions; any thread.
class TestAssignment {
 public:
  // The live node that runs the test with guid (compared without regard to letter case), or an empty
  // string when no node is live.
  static std::string OwnerOf(const std::string& guid, const std::vector<std::string>& liveNodes);
  // The tests of guids that node runs, in their given order.
  static std::vector<std::string> TestsOf(const std::string& node, const std::vector<std::string>& guids,
                                          const std::vector<std::string>& liveNodes);
  // The score of the pair: a 64-bit mix of both names.
  static std::uint64_t Score(const std::string& node, const std::string& guid);
};

}  // namespace orl
