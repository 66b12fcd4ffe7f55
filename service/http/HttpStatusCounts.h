#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace orl {

// Answers written by the web server, counted by status class (1xx to 5xx) since it started. Any
// thread; counting is one relaxed atomic increment.
class HttpStatusCounts {
 public:
  // Counts by class: [0] 1xx, [1] 2xx, [2] 3xx, [3] 4xx, [4] 5xx.
  using Totals = std::array<std::uint64_t, 5>;

  // Counts one answer with that status; a status outside 100..599 is not counted.
  void Count(int status) noexcept {
    if (status < 100 || status > 599) return;
    counts_[static_cast<std::size_t>(status / 100 - 1)].fetch_add(1, std::memory_order_relaxed);
  }
  // The counts so far.
  Totals Read() const noexcept {
    Totals totals{};
    for (std::size_t i = 0; i < totals.size(); ++i) totals[i] = counts_[i].load(std::memory_order_relaxed);
    return totals;
  }

 private:
  std::array<std::atomic<std::uint64_t>, 5> counts_{};
};

}  // namespace orl
