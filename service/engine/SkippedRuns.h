#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace orl {

class Clock;

// Counts the due runs that a scheduler pass found no free worker for (the pool was full until the
// due second had passed), since the start and within the last minute, on the injected clock, so the
// thread-information page can say that the service is overloaded. Any thread.
class SkippedRuns {
 public:
  explicit SkippedRuns(const Clock& clock) : clock_(clock) {}

  // One due run skipped now.
  void Add();
  // Skipped since the start.
  std::uint64_t Total() const;
  // Skipped within the 60 seconds up to now.
  std::uint64_t LastMinute() const;

 private:
  static constexpr int kSeconds = 60;
  std::int64_t NowSecond() const;

  const Clock& clock_;
  mutable std::mutex mu_;
  std::uint64_t total_ = 0;
  // One bucket per second of the last minute: the second it counts, and its count.
  std::array<std::int64_t, kSeconds> second_{};
  std::array<std::uint64_t, kSeconds> count_{};
};

}  // namespace orl
