/*
 * Counts runs per kind in atomics outside the lock, and keeps last values under the mutex in a map
 * keyed by record address. The weak owners keep no record alive, and let LastMeasured refuse a
 * value left by a freed record.
 */
#include "service/engine/RunFigures.h"

namespace orl {
namespace {

bool SameOwner(const std::weak_ptr<TServerConnection>& a, const RunFigures::Ptr& b) {
  // Compares ownership, not pointers, so it still works once the weak side has expired.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void RunFigures::Record(const Ptr& test, int kind, std::optional<double> measured) {
  if (kind >= 0 && kind < kTestKindCount) runs_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  if (!measured || !test) return;
  std::lock_guard g(mu_);
  measured_[test.get()] = Entry{test, *measured};
  if (measured_.size() >= pruneAt_) {
    std::erase_if(measured_, [](const auto& item) { return item.second.owner.expired(); });
    // With 100 entries left the next sweep comes at 264, so live records alone cannot cause one on
    // each call.
    pruneAt_ = measured_.size() * 2 + 64;
  }
}

std::array<std::uint64_t, kTestKindCount> RunFigures::RunsByKind() const {
  std::array<std::uint64_t, kTestKindCount> runs{};
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = runs_[i].load(std::memory_order_relaxed);
  return runs;
}

std::vector<std::optional<double>> RunFigures::LastMeasured(const std::vector<Ptr>& tests) const {
  std::vector<std::optional<double>> values(tests.size());
  std::lock_guard g(mu_);
  if (measured_.empty()) return values;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const auto it = measured_.find(tests[i].get());
    if (it != measured_.end() && SameOwner(it->second.owner, tests[i])) values[i] = it->second.value;
  }
  return values;
}

}  // namespace orl
