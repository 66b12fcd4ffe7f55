/*
 * Cuts the system clock's reading to whole microseconds since the epoch and converts that count
 * through DateTimeFromUnixMicros.
 */
#include "common/SystemClock.h"

#include <chrono>

#include "common/DateTime.h"

namespace orl {

double SystemClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  return DateTimeFromUnixMicros(us);
}

}  // namespace orl
