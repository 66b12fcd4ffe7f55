#pragma once

#include <string>

namespace orl {

// One node's entry in the cluster's node table: its name and when it last renewed its lease, in
// seconds since the epoch on the database server's clock (so the nodes' own clocks never disagree).
struct NodeLease {
  std::string name;
  double renewedAt = 0;

  bool operator==(const NodeLease&) const = default;
};

}  // namespace orl
