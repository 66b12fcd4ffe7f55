#pragma once

#include <atomic>
#include <cstdint>

namespace orl {

// A process-wide count of changes to test and action records and to test lists. Whatever keeps
// something derived from the records (the status feed's bytes) reads the count before deriving and
// derives again once the count has moved. Writers bump it after their change is complete and still
// under the lock that guards it, so a reader that saw the new count also sees the change. A change
// elsewhere in the process only costs a reader one rebuild. Any thread.
class ChangeCounter {
 public:
  static std::uint64_t Current() noexcept { return count_.load(std::memory_order_acquire); }
  static void Bump() noexcept { count_.fetch_add(1, std::memory_order_acq_rel); }

  // A second count that moves on every update of a test record, whatever the update changed (a run's
  // time, detail text or value too), for what shows those: "/status.json". Any thread.
  static std::uint64_t RecordUpdates() noexcept { return updates_.load(std::memory_order_acquire); }
  static void BumpRecordUpdate() noexcept { updates_.fetch_add(1, std::memory_order_acq_rel); }

  // Bumps the count when it goes out of scope (after the change made in its scope).
  struct BumpOnExit {
    BumpOnExit() = default;
    BumpOnExit(const BumpOnExit&) = delete;
    BumpOnExit& operator=(const BumpOnExit&) = delete;
    ~BumpOnExit() { Bump(); }
  };

 private:
  static inline std::atomic<std::uint64_t> count_{0};
  static inline std::atomic<std::uint64_t> updates_{0};
};

}  // namespace orl
