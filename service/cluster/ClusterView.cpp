/*
 * Reduces the node table to one latest lease per name when constructed, then answers each query by
 * binary search over the sorted results.
 */
#include "service/cluster/ClusterView.h"

#include <algorithm>

namespace orl {

ClusterView::ClusterView(const std::vector<NodeLease>& leases, double now, int leaseSeconds) : now_(now) {
  const double lease = std::max(1, leaseSeconds);
  latest_ = leases;
  // Within a name the newest renewal comes first, because std::unique keeps the first of each run
  // of equals.
  std::sort(latest_.begin(), latest_.end(), [](const NodeLease& a, const NodeLease& b) {
    return a.name != b.name ? a.name < b.name : a.renewedAt > b.renewedAt;
  });
  latest_.erase(std::unique(latest_.begin(), latest_.end(),
                            [](const NodeLease& a, const NodeLease& b) { return a.name == b.name; }),
                latest_.end());
  // Walking the sorted leases leaves live_ sorted too, which IsLive needs for its binary search.
  for (const NodeLease& n : latest_)
    if (now - n.renewedAt < lease) live_.push_back(n.name);
}

bool ClusterView::IsLive(const std::string& name) const {
  return std::binary_search(live_.begin(), live_.end(), name);
}

double ClusterView::LeaseAge(const std::string& name) const {
  auto it = std::lower_bound(latest_.begin(), latest_.end(), name,
                             [](const NodeLease& n, const std::string& key) { return n.name < key; });
  return it != latest_.end() && it->name == name ? now_ - it->renewedAt : -1;
}

}  // namespace orl
