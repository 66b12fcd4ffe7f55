// Every node decides alone which tests it runs; the decisions must fit together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "service/cluster/TestAssignment.h"

namespace orl {
namespace {

using Names = std::vector<std::string>;

Names Guids(int n) {
  Names guids;
  for (int i = 0; i < n; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-51C3-4A1E-9B7D-%012X}", 0x1000 + i * 7919, i);
    guids.emplace_back(text);
  }
  return guids;
}

std::map<std::string, std::string> Owners(const Names& guids, const Names& nodes) {
  std::map<std::string, std::string> owners;
  for (const std::string& g : guids) owners[g] = TestAssignment::OwnerOf(g, nodes);
  return owners;
}

TEST(TestAssignment, EveryTestHasExactlyOneLiveOwnerAndTheNodesListsFitTogether) {
  const Names guids = Guids(300);
  const Names nodes = {"alpha", "beta", "gamma"};
  std::multiset<std::string> listed;
  for (const std::string& node : nodes) {
    const Names mine = TestAssignment::TestsOf(node, guids, nodes);
    // Each share is near a third: the spread of a good hash over 300 tests, not an exact split.
    EXPECT_GT(mine.size(), 70u) << node;
    EXPECT_LT(mine.size(), 130u) << node;
    listed.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(listed, std::multiset<std::string>(guids.begin(), guids.end()));
}

TEST(TestAssignment, TheListOfNodesMayComeInAnyOrderAndGuidsInAnyCase) {
  const Names guids = Guids(50);
  const auto owners = Owners(guids, {"alpha", "beta", "gamma"});
  EXPECT_EQ(Owners(guids, {"gamma", "alpha", "beta"}), owners);
  for (const std::string& g : guids) {
    std::string lower = g;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(TestAssignment::OwnerOf(lower, {"alpha", "beta", "gamma"}), owners.at(g));
  }
}

TEST(TestAssignment, ANodeThatLeavesGivesUpOnlyItsOwnTestsAndOneThatJoinsOnlyTakes) {
  const Names guids = Guids(300);
  const auto before = Owners(guids, {"alpha", "beta", "gamma"});
  const auto withoutBeta = Owners(guids, {"alpha", "gamma"});
  const auto withDelta = Owners(guids, {"alpha", "beta", "gamma", "delta"});
  int taken = 0;
  for (const std::string& g : guids) {
    if (before.at(g) != "beta") {
      EXPECT_EQ(withoutBeta.at(g), before.at(g)) << g << " moved without cause";
    }
    EXPECT_NE(withoutBeta.at(g), "beta");
    if (withDelta.at(g) != before.at(g)) {
      EXPECT_EQ(withDelta.at(g), "delta") << g << " moved between the old nodes";
      ++taken;
    }
  }
  EXPECT_GT(taken, 45);  // about a quarter of 300
  EXPECT_LT(taken, 105);
}

TEST(TestAssignment, NoLiveNodeMeansNoOwnerAndTheScoreIsTheSameInEveryBuild) {
  EXPECT_EQ(TestAssignment::OwnerOf("{00000001-0000-0000-0000-000000000000}", {}), "");
  EXPECT_TRUE(TestAssignment::TestsOf("alpha", Guids(3), {}).empty());
  // Nodes of different builds must agree on every owner: the score is a fixed function of the names,
  // and a change of it splits a cluster being upgraded one node at a time.
  EXPECT_EQ(TestAssignment::Score("alpha", "{00000001-0000-0000-0000-000000000000}"), 7224916263936826347ULL);
  EXPECT_EQ(TestAssignment::Score("node-2", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), 7317768650026795370ULL);
  EXPECT_EQ(TestAssignment::Score("node-2", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), 7317768650026795370ULL);
  EXPECT_NE(TestAssignment::Score("ab", "c"), TestAssignment::Score("a", "bc"));
}

}  // namespace
}  // namespace orl
