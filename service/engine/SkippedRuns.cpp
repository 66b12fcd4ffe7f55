/*
 * Counts skips in a ring of one-second buckets, each stamped with its second, so old counts drop
 * out without a timer.
 */
#include "service/engine/SkippedRuns.h"

#include <cmath>

#include "common/Clock.h"

namespace orl {

std::int64_t SkippedRuns::NowSecond() const {
  return static_cast<std::int64_t>(std::floor(clock_.Now() * 86400.0));
}

void SkippedRuns::Add() {
  const std::int64_t now = NowSecond();
  // Stays within 0..59 for a negative second too: -1 gives slot 59.
  const auto slot = static_cast<std::size_t>(((now % kSeconds) + kSeconds) % kSeconds);
  std::lock_guard g(mu_);
  ++total_;
  // Second 65 finds slot 5 stamped 5 and restarts its count.
  if (second_[slot] != now) {
    second_[slot] = now;
    count_[slot] = 0;
  }
  ++count_[slot];
}

std::uint64_t SkippedRuns::Total() const {
  std::lock_guard g(mu_);
  return total_;
}

std::uint64_t SkippedRuns::LastMinute() const {
  const std::int64_t now = NowSecond();
  std::lock_guard g(mu_);
  std::uint64_t sum = 0;
  for (int i = 0; i < kSeconds; ++i)
    if (count_[i] > 0 && second_[i] <= now && now - second_[i] < kSeconds) sum += count_[i];
  return sum;
}

}  // namespace orl
