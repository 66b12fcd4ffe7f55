// Which nodes count as alive, from the node table and the database's time.
#include <gtest/gtest.h>

#include "service/cluster/ClusterView.h"

namespace orl {
namespace {

using Names = std::vector<std::string>;

// The comparison is strict: at time 100 with a lease of 10, a renewal at 90 is 10 seconds old and
// dead, while one at 90.001 still counts.
TEST(ClusterView, ANodeIsAliveUntilExactlyTheLeaseTimeAfterItsLastRenewal) {
  struct Case {
    const char* name;
    std::vector<NodeLease> leases;
    double now;
    int leaseSeconds;
    Names live;
  };
  // A lease of 0 is raised to 1, so at time 100 a renewal at 99.5 lives and one at 98.9 does not.
  // A renewal at 105 has age -5, which is below any lease.
  const Case cases[] = {
      {"no nodes", {}, 100, 10, {}},
      {"renewed just now", {{"b", 100}, {"a", 95}}, 100, 10, {"a", "b"}},
      {"one tick before the lease ends", {{"a", 90.001}}, 100, 10, {"a"}},
      {"the lease ends at its length", {{"a", 90}}, 100, 10, {}},
      {"long dead", {{"a", 1}, {"b", 99}}, 100, 10, {"b"}},
      {"a clock step back on the database counts as fresh", {{"a", 105}}, 100, 10, {"a"}},
      {"a lease below one second counts as one", {{"a", 99.5}, {"b", 98.9}}, 100, 0, {"a"}},
      {"a name twice keeps its latest renewal", {{"a", 80}, {"a", 99}, {"a", 70}}, 100, 10, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterView view(c.leases, c.now, c.leaseSeconds);
    EXPECT_EQ(view.LiveNodes(), c.live);
    // Dead nodes are asked about too, so IsLive must agree with the list in both directions.
    for (const NodeLease& n : c.leases) {
      const bool live = std::find(c.live.begin(), c.live.end(), n.name) != c.live.end();
      EXPECT_EQ(view.IsLive(n.name), live) << n.name;
    }
  }
}

TEST(ClusterView, LeaseAgeIsTheTimeSinceTheLatestRenewalAndNegativeForStrangers) {
  // Node b is long past its lease but still has an age: only a name absent from the table gives a
  // negative one.
  const ClusterView view({{"a", 80}, {"a", 97.5}, {"b", 40}}, 100, 10);
  EXPECT_DOUBLE_EQ(view.LeaseAge("a"), 2.5);
  EXPECT_DOUBLE_EQ(view.LeaseAge("b"), 60);
  EXPECT_LT(view.LeaseAge("c"), 0);
  EXPECT_FALSE(view.IsLive("c"));
}

}  // namespace
}  // namespace orl
