/*
 * Checks the date-time double, which counts days from 1899-12-30 with the time as a fraction: its
 * encoding, formatting, decoding, month arithmetic and Unix conversion.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(DateTime, KnownDates) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
  // Noon is half a day, hence the .5 after day 46370.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2026, 12, 14, 12), 46370.5);
  EXPECT_EQ(FormatDateTime(EncodeDateTime(2006, 12, 14, 16, 5, 9)), "2006-12-14 16:05:09");
  EXPECT_EQ(FormatDateTime(0), "");
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
  std::tm t{};
  // 1e-10 of a day is about 9 microseconds, so truncating instead of rounding would give 09:59:59.
  DecodeDateTime(EncodeDateTime(2026, 3, 1, 10, 0, 0) - 1e-10, t);
  EXPECT_EQ(t.tm_hour, 10);
  EXPECT_EQ(t.tm_min, 0);
  EXPECT_EQ(t.tm_mday, 1);
}

TEST(DateTime, IncMonthClampsTheDay) {
  struct Case {
    int y, m, d, add, ey, em, ed;
  } cases[] = {
      {2026, 8, 31, -6, 2026, 2, 28}, {2024, 8, 31, -6, 2024, 2, 29}, {2026, 1, 15, -1, 2025, 12, 15},
      {2026, 12, 31, 2, 2027, 2, 28}, {2026, 5, 31, -1, 2026, 4, 30},
  };
  // Six months back from 2026-08-31 would be February 31, which clamps to 28, or to 29 in leap
  // year 2024; the time of day stays.
  for (const auto& c : cases) {
    std::tm t{};
    DecodeDateTime(IncMonth(EncodeDateTime(c.y, c.m, c.d, 13, 14, 15), c.add), t);
    EXPECT_EQ(t.tm_year + 1900, c.ey);
    EXPECT_EQ(t.tm_mon + 1, c.em);
    EXPECT_EQ(t.tm_mday, c.ed);
    EXPECT_EQ(t.tm_hour, 13);
  }
}

TEST(DateTime, UnixRoundTripInLocalTime) {
  const double dt = EncodeDateTime(2026, 7, 1, 8, 30, 0);
  EXPECT_NEAR(DateTimeFromUnixMicros(UnixSecondsFromDateTime(dt) * 1000000), dt, kOneMillisecond);
}

}  // namespace
}  // namespace orl
