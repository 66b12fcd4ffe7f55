#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/VTConstants.h"

namespace orl {

class TServerConnection;

// What the workers' runs leave beside the stored record, for the metrics: runs per test kind since
// the start, and each test's last measured value (the value the run stored in TEST_DATA: answer time
// in ms, NaN for a failed timed run, GB free, a counter value), kept in memory only. Shared by the
// workers of one pool; any thread.
class RunFigures {
 public:
  using Ptr = std::shared_ptr<TServerConnection>;

  // A run of test (of that kind) was applied; measured: the value it stored, nothing when its kind
  // measures none. A kind outside 0..20 is not counted.
  void Record(const Ptr& test, int kind, std::optional<double> measured);
  // Runs per kind since the start, indexed by the stored kind number.
  std::array<std::uint64_t, kTestKindCount> RunsByKind() const;
  // The last measured value of each record (nothing for one without a measurement since the start),
  // in the order given. One lock for all.
  std::vector<std::optional<double>> LastMeasured(const std::vector<Ptr>& tests) const;

 private:
  struct Entry {
    std::weak_ptr<TServerConnection> owner;  // tells a new record at a reused address apart
    double value = 0;
  };

  std::array<std::atomic<std::uint64_t>, kTestKindCount> runs_{};
  mutable std::mutex mu_;
  std::unordered_map<const TServerConnection*, Entry> measured_;
  std::size_t pruneAt_ = 64;  // drop the entries of freed records when the table reaches this size
};

}  // namespace orl
