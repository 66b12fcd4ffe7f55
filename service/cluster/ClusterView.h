#pragma once

#include <string>
#include <vector>

#include "service/cluster/NodeLease.h"

namespace orl {

// The nodes that count as alive at one moment: those whose lease was renewed within the lease time.
// A node that stops renewing (killed, cut off) drops out exactly leaseSeconds after its last renewal.
// Plain data; any thread.
class ClusterView {
 public:
  // leases: the node table as read; now: the database server's time of the read; leaseSeconds: how
  // long a renewal holds (a value below 1 counts as 1). Duplicate names keep the latest renewal.
  ClusterView(const std::vector<NodeLease>& leases, double now, int leaseSeconds);

  // The live nodes' names, sorted, without duplicates.
  const std::vector<std::string>& LiveNodes() const { return live_; }
  // Whether name is among the live nodes.
  bool IsLive(const std::string& name) const;
  // Seconds since name last renewed; negative when the node is unknown.
  double LeaseAge(const std::string& name) const;

 private:
  std::vector<NodeLease> latest_;  // one entry per name, sorted by name
  std::vector<std::string> live_;
  double now_;
};

}  // namespace orl
