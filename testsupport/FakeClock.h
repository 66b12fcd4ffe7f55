#pragma once

#include <atomic>

#include "common/Clock.h"
#include "common/DateTime.h"

namespace orl::testing {

// A clock that stands still until a test sets or advances it. Any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double now = EncodeDateTime(2026, 12, 14, 10, 0, 0)) : now_(now) {}
  double Now() const override { return now_.load(); }
  void Set(double now) { now_.store(now); }
  void AdvanceSeconds(double seconds) { now_.store(now_.load() + seconds * kOneSecond); }

 private:
  std::atomic<double> now_;
};

}  // namespace orl::testing
