#include "service/cluster/TestAssignment.h"

#include <cctype>

namespace orl {
namespace {

// FNV-1a over bytes, continued from h; GUIDs are folded to upper case, so "{abc...}" and "{ABC...}" agree.
std::uint64_t Fnv1a(std::uint64_t h, const std::string& text, bool foldCase) {
  for (unsigned char c : text) {
    h ^= foldCase ? static_cast<unsigned char>(std::toupper(c)) : c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The final mix of splitmix64: spreads close inputs over the whole range.
std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t TestAssignment::Score(const std::string& node, const std::string& guid) {
  std::uint64_t h = Fnv1a(0xcbf29ce484222325ULL, node, false);
  h = Fnv1a(h ^ 0xff, guid, true);  // a separator, so ("ab", "c") and ("a", "bc") differ
  return Mix(h);
}

std::string TestAssignment::OwnerOf(const std::string& guid, const std::vector<std::string>& liveNodes) {
  const std::string* best = nullptr;
  std::uint64_t bestScore = 0;
  for (const std::string& node : liveNodes) {
    const std::uint64_t s = Score(node, guid);
    // Equal scores (practically never) go to the smaller name, so every node decides alike.
    if (!best || s > bestScore || (s == bestScore && node < *best)) {
      best = &node;
      bestScore = s;
    }
  }
  return best ? *best : std::string();
}

std::vector<std::string> TestAssignment::TestsOf(const std::string& node, const std::vector<std::string>& guids,
                                                 const std::vector<std::string>& liveNodes) {
  std::vector<std::string> mine;
  for (const std::string& g : guids)
    if (OwnerOf(g, liveNodes) == node) mine.push_back(g);
  return mine;
}

}  // namespace orl
