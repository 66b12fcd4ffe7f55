#pragma once

#include <cmath>
#include <cstdint>

#include "common/LocalTimeZone.h"

namespace orl::testing {

// A zone an hour ahead of UTC with summer time (two hours ahead) from 2026-03-29 01:00 UTC to
// 2026-10-25 01:00 UTC, as central Europe: local 02:00 jumps to 03:00 on 29 March, 03:00 falls back
// to 02:00 on 25 October. Pure; any thread.
class FakeLocalTimeZone final : public LocalTimeZone {
 public:
  static constexpr std::int64_t kSummerBegins = 1774746000;  // 2026-03-29 01:00:00 UTC
  static constexpr std::int64_t kSummerEnds = 1792890000;    // 2026-10-25 01:00:00 UTC

  std::int64_t ToMoment(double local) const override {
    const auto wall = static_cast<std::int64_t>(std::llround((local - 25569.0) * 86400.0));
    const std::int64_t summer = wall - 7200, winter = wall - 3600;
    if (Summer(summer)) return summer;  // in the repeated hour the first (summer) moment
    return winter;                      // also a skipped time, read as winter time
  }
  double ToLocal(std::int64_t moment) const override {
    return static_cast<double>(moment + (Summer(moment) ? 7200 : 3600)) / 86400.0 + 25569.0;
  }

 private:
  static bool Summer(std::int64_t moment) { return moment >= kSummerBegins && moment < kSummerEnds; }
};

}  // namespace orl::testing
