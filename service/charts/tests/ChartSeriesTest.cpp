/*
 * Pins down how stored test values and state changes become chart data: windows, detail points,
 * daily bars, the continuity band, the pie and axis ticks. Date-times are doubles counted in days,
 * and a state event holds its time, the new state and the previous state, with states 0 to 3
 * indexing bars and slices. Most tests run a table of cases through one function and compare the
 * result field by field. The clock is passed in as a fixed time, so results do not depend on the
 * day of the run.
 */
#include "service/charts/ChartSeries.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/DateTime.h"
#include "common/TestKind.h"
#include "service/charts/ChartScale.h"

namespace orl {
namespace {

// One day is 1.0 in these date-times, so an hour is a 24th of it.
constexpr double kHour = 1.0 / 24;

double At(int day, int hour, int minute = 0) { return EncodeDateTime(2026, 12, day, hour, minute); }
double Day(int day) { return EncodeDateTime(2026, 12, day); }

using Percent = std::array<double, kChartStateCount>;

// ASSERT_EQ leaves only this helper when the counts differ, which keeps the loop from indexing
// past the shorter list; the calling test goes on with its next case.
void ExpectBars(const std::vector<DayBar>& bars, const std::vector<std::pair<double, Percent>>& expected) {
  ASSERT_EQ(bars.size(), expected.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i) + " " + FormatDateTime(bars[i].day));
    EXPECT_DOUBLE_EQ(bars[i].day, expected[i].first);
    for (int s = 0; s < kChartStateCount; ++s) EXPECT_NEAR(bars[i].percent[s], expected[i].second[s], 1e-6) << s;
  }
}

// The upper limit is the midnight that closes the end day: an end on the 14th, at 00:00 or at
// 23:59, gives the 15th at 00:00. The lower limit is the start unchanged, not rounded to its day.
TEST(ChartWindow, StartExcludedEndDayIncludedToItsMidnight) {
  struct Case {
    double start, end, after, upTo;
  };
  const Case cases[] = {
      {At(11, 10), At(14, 10), At(11, 10), Day(15)},
      {At(13, 10), At(14, 0), At(13, 10), Day(15)},  // an end at midnight still includes its whole day
      {At(14, 9), At(14, 23, 59), At(14, 9), Day(15)},
  };
  for (const auto& c : cases) {
    const ChartWindow w = ChartQueryWindow(c.start, c.end);
    EXPECT_DOUBLE_EQ(w.after, c.after);
    EXPECT_DOUBLE_EQ(w.upTo, c.upTo);
  }
  // The later of the two times wins, so a chart does not begin before monitoring did; 0 as the
  // second time leaves the window's start in place.
  EXPECT_DOUBLE_EQ(ChartStartPoint(At(11, 10), At(12, 8)), At(12, 8));
  EXPECT_DOUBLE_EQ(ChartStartPoint(At(11, 10), 0), At(11, 10));
}

TEST(DetailChart, OnePointNoPointFailuresAndFixedAxisRules) {
  const double now = At(14, 10);
  struct Case {
    const char* what;
    std::vector<ChartPoint> values;
    std::vector<ChartPoint> points;
    bool fixed;
    double min, max;
    std::vector<double> failures = {};  // failed runs (NaN values): marks, never values
  };
  const double failed = std::numeric_limits<double>::quiet_NaN();
  // The axis is fixed when fewer than two different values exist, and then runs one unit up from
  // the value: 12.5 gives 12.5 to 13.5, and no value gives 0 to 1. A single answer is doubled so
  // that there are two points to draw between. Failures are taken out before these rules apply, so
  // 40, failed, 60 still scales from 40 to 60.
  const Case cases[] = {
      {"no values: (now, 0) twice", {}, {{now, 0}, {now, 0}}, true, 0, 1},
      {"one value shown twice", {{At(14, 9), 12.5}}, {{At(14, 9), 12.5}, {At(14, 9), 12.5}}, true, 12.5, 13.5},
      {"equal values fix the axis", {{At(14, 8), 7}, {At(14, 9), 7}}, {{At(14, 8), 7}, {At(14, 9), 7}}, true, 7, 8},
      {"different values scale", {{At(14, 8), 3}, {At(14, 9), 40}}, {{At(14, 8), 3}, {At(14, 9), 40}}, false, 3, 40},
      {"failures between answers leave the axis to the answers",
       {{At(14, 7), 40}, {At(14, 8), failed}, {At(14, 9), 60}}, {{At(14, 7), 40}, {At(14, 9), 60}}, false, 40, 60,
       {At(14, 8)}},
      {"only failures: no value at all, not (now, 0)", {{At(14, 8), failed}, {At(14, 9), failed}}, {}, true, 0, 1,
       {At(14, 8), At(14, 9)}},
      {"one answer and a failure", {{At(14, 8), failed}, {At(14, 9), 5}}, {{At(14, 9), 5}, {At(14, 9), 5}}, true, 5, 6,
       {At(14, 8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DetailSeries s = BuildDetailSeries(c.values, now);
    ASSERT_EQ(s.points.size(), c.points.size());
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      EXPECT_DOUBLE_EQ(s.points[i].x, c.points[i].x);
      EXPECT_DOUBLE_EQ(s.points[i].y, c.points[i].y);
    }
    // The list holds the times of the failed runs; the NaN values themselves could not be compared
    // this way, as NaN equals nothing.
    EXPECT_EQ(s.failures, c.failures);
    EXPECT_EQ(s.fixedAxis, c.fixed);
    EXPECT_DOUBLE_EQ(s.axisMin, c.min);
    EXPECT_DOUBLE_EQ(s.axisMax, c.max);
  }
}

TEST(DetailChart, LeftAxisTitleByTestKind) {
  const std::pair<int, const char*> cases[] = {
      {0, "Free Space (gigs)"},     {1, "no chart"},           {2, "no chart"},           {5, "no chart"},
      {8, "Ping Time (ms)"},        {15, "Time To Echo (ms)"}, {16, "Time To Echo (ms)"}, {18, "Time To Echo (ms)"},
      {19, "Time To Echo (ms)"},    {3, "Time To Contact (ms)"}, {4, "Time To Contact (ms)"},
      {6, "Time To Contact (ms)"},  {9, "Time To Contact (ms)"}, {10, "Time To Contact (ms)"},
      {11, "Time To Contact (ms)"}, {12, "Time To Contact (ms)"}, {13, "Time To Contact (ms)"},
      {14, "Time To Contact (ms)"}, {17, "Time To Contact (ms)"}, {20, "Time To Contact (ms)"},
      {-1, ""},                     {21, ""},                   {99, ""},
  };
  // Each kind gets the same two counter names, which shows that these titles ignore them; an
  // unknown kind gives an empty title. The performance monitor is checked apart because its title
  // is built from the names.
  for (const auto& [kind, title] : cases) EXPECT_EQ(DetailAxisTitle(kind, "Memory", "Available Bytes"), title) << kind;
  EXPECT_EQ(DetailAxisTitle(StoredValue(TestKind::kPerformanceMonitor), "Processor", "% Processor Time"),
            "Processor - % Processor Time");
  EXPECT_EQ(DetailAxisTitle(StoredValue(TestKind::kPerformanceMonitor), "{counter}", "{object}"),
            "{counter} - {object}") << "names are not read as tags";
}

// Percentages are of a full 24 hours, so the first and last bars need not add up to 100: a start
// at 10:00 leaves 14/24, or 58.33, for that day. In the last case state 2 holds from noon on the
// 13th (12/24 = 50), code 7 takes six uncounted hours on the 14th, and state 0 fills the four
// hours up to now (16.67).
TEST(DailyAvailability, WalksEveryDayFromTheStartingPoint) {
  const double now = At(14, 10);
  // Only event today: the days before are available, today is split at 06:00.
  ExpectBars(BuildDailyBars({{At(14, 6), 2, 0}}, At(11, 10), now),
             {{Day(11), {100 * 14.0 / 24, 0, 0, 0}},
              {Day(12), {100, 0, 0, 0}},
              {Day(13), {100, 0, 0, 0}},
              {Day(14), {25, 0, 100 * 4.0 / 24, 0}}});
  // Events on the 9th and the 13th, three empty days between: those show the state after the first event.
  ExpectBars(BuildDailyBars({{At(9, 12), 1, 0}, {At(13, 18), 0, 1}}, At(9, 6), now),
             {{Day(9), {25, 50, 0, 0}},
              {Day(10), {0, 100, 0, 0}},
              {Day(11), {0, 100, 0, 0}},
              {Day(12), {0, 100, 0, 0}},
              {Day(13), {25, 75, 0, 0}},
              {Day(14), {100 * 10.0 / 24, 0, 0, 0}}});
  // Monitoring off for the whole of yesterday.
  ExpectBars(BuildDailyBars({{Day(13), 3, 0}, {Day(14), 0, 3}}, At(12, 12), now),
             {{Day(12), {50, 0, 0, 0}}, {Day(13), {0, 0, 0, 100}}, {Day(14), {100 * 10.0 / 24, 0, 0, 0}}});
  // No events: every day available; monitoring started later than the window's start.
  ExpectBars(BuildDailyBars({}, ChartStartPoint(At(11, 10), At(13, 18)), now),
             {{Day(13), {25, 0, 0, 0}}, {Day(14), {100 * 10.0 / 24, 0, 0, 0}}});
  // A code outside 0..3 is not counted; an event before the starting point only sets the state.
  ExpectBars(BuildDailyBars({{At(13, 0), 2, 0}, {At(14, 0), 7, 2}, {At(14, 6), 0, 7}}, At(13, 12), now),
             {{Day(13), {0, 0, 50, 0}}, {Day(14), {100 * 4.0 / 24, 0, 0, 0}}});
}

// A point carries the state that ended at its time, so it colours the stretch to its left: the
// change from 3 to 1 on the 14th gives a point of state 3. The closing point at now takes the
// current state passed in, or 3 when monitoring or the test is off.
TEST(ContinuityBand, PointColoursFollowThePreviousState) {
  const double start = At(12, 12), now = At(14, 10);
  // The last event's new state, 7, is out of range, yet its point is expected, because only the
  // previous state decides whether a point is added.
  const std::vector<ChartEvent> offYesterday = {{Day(13), 3, 0}, {Day(14), 1, 3}, {At(14, 8), 7, 1}};
  struct Case {
    const char* what;
    std::vector<ChartEvent> events;
    bool monitoringOn, active;
    int current;
    std::vector<std::pair<double, int>> points;
  };
  const Case cases[] = {
      {"no events: green from start to now", {}, true, true, 2, {{start, 0}, {now, 0}}},
      {"monitoring on, active: now in the current state",
       offYesterday, true, true, 2, {{start, 0}, {Day(13), 0}, {Day(14), 3}, {At(14, 8), 1}, {now, 2}}},
      {"monitoring off: now not monitoring",
       offYesterday, false, true, 0, {{start, 0}, {Day(13), 0}, {Day(14), 3}, {At(14, 8), 1}, {now, 3}}},
      {"test switched off: now not monitoring",
       {{At(13, 6), 2, 0}}, true, false, 0, {{start, 0}, {At(13, 6), 0}, {now, 3}}},
      {"a previous state outside 0..3 adds no point",
       {{At(13, 6), 0, 9}}, true, true, 1, {{start, 0}, {now, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto band = BuildContinuityBand(c.events, start, now, c.monitoringOn, c.active, c.current);
    ASSERT_EQ(band.size(), c.points.size());
    for (std::size_t i = 0; i < band.size(); ++i) {
      EXPECT_DOUBLE_EQ(band[i].x, c.points[i].first) << i;
      EXPECT_EQ(band[i].status, c.points[i].second) << i;
    }
  }
}

// Shares are of the counted time, not of the window: with 12 hours in state 0 and 12 in code 5,
// state 0 gets 12/12 = 100%. Once there are events, all four slices appear, even at 0.00%; without
// events there is just the first.
TEST(AvailabilityPie, DurationsAndSliceTexts) {
  const double now = At(14, 10), start = now - 1;
  struct Case {
    const char* what;
    std::vector<ChartEvent> events;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"one hour unavailable in 24",
       {{now - 20 * kHour, 2, 0}, {now - 19 * kHour, 0, 2}},
       {"Available (95.83%)", "Pending Notification (0.00%)", "Unavailable (4.17%)",
        "Not Monitoring (0.00%)"}},
      {"no events: one full slice", {}, {"Available (100.00%)"}},
      {"each state a quarter",
       {{now - 18 * kHour, 1, 0}, {now - 12 * kHour, 2, 1}, {now - 6 * kHour, 3, 2}},
       {"Available (25.00%)", "Pending Notification (25.00%)", "Unavailable (25.00%)",
        "Not Monitoring (25.00%)"}},
      {"a code outside 0..3 is not counted",
       {{now - 12 * kHour, 5, 0}},
       {"Available (100.00%)", "Pending Notification (0.00%)", "Unavailable (0.00%)",
        "Not Monitoring (0.00%)"}},
      {"no time passed: empty pie", {{start, 2, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case without texts stands for a window of no length, so it ends where it starts.
    const double end = c.texts.empty() ? start : now;
    const auto slices = BuildAvailabilityPie(c.events, start, end);
    ASSERT_EQ(slices.size(), c.texts.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(slices[i].text, c.texts[i]);
      EXPECT_EQ(slices[i].status, static_cast<int>(i));
    }
  }
  // The slices also carry unrounded durations in days. The tolerance absorbs the digits lost when
  // hours are subtracted from a large date-time.
  const auto hour = BuildAvailabilityPie({{now - 20 * kHour, 2, 0}, {now - 19 * kHour, 0, 2}}, start, now);
  EXPECT_NEAR(hour[0].days, 23 * kHour, 1e-9);
  EXPECT_NEAR(hour[2].days, kHour, 1e-9);
}

TEST(ChartScale, RoundValueSteps) {
  struct Case {
    double low, high;
    int maxTicks;
    double min, max, step;
  };
  const Case cases[] = {
      {0, 97, 5, 0, 100, 20},     {3, 40, 8, 0, 40, 5},     {12.5, 13.5, 5, 12.5, 13.5, 0.5},
      {0.013, 0.087, 4, 0, 0.1, 0.05}, {-3, 7, 10, -3, 7, 1}, {5, 5, 4, 4, 6, 0.5},
  };
  for (const auto& c : cases) {
    const ValueScale s = NiceValueScale(c.low, c.high, c.maxTicks);
    EXPECT_NEAR(s.step, c.step, 1e-12) << c.low << ".." << c.high;
    EXPECT_NEAR(s.min, c.min, 1e-9) << c.low << ".." << c.high;
    EXPECT_NEAR(s.max, c.max, 1e-9) << c.low << ".." << c.high;
    // The limit counts intervals, not marks: 0 to 100 by 20 is 5 intervals with 6 marks. The small
    // allowance covers rounding in the division.
    EXPECT_LE((s.max - s.min) / s.step, c.maxTicks + 1e-9);
  }
  // Each pair is a value and the axis step, which sets the decimals needed; negative zero must not
  // show its sign.
  const std::pair<std::pair<double, double>, const char*> labels[] = {
      {{20, 20}, "20"}, {{0.4, 0.2}, "0.4"}, {{0.05, 0.05}, "0.05"}, {{2.5e9, 5e8}, "2.5G"}, {{-0.0, 1}, "0"},
  };
  for (const auto& [in, text] : labels) EXPECT_EQ(FormatAxisValue(in.first, in.second), text);
}

TEST(ChartScale, DateTimeTicksAtRoundTimesWithTheDateWhereItChanges) {
  // A span of one day with at most 5 intervals takes 6-hour steps, which make 4.
  EXPECT_DOUBLE_EQ(NiceTimeStep(1, 5), 6 * kHour);
  EXPECT_DOUBLE_EQ(NiceTimeStep(3, 12), 6 * kHour);
  EXPECT_DOUBLE_EQ(NiceTimeStep(30, 10), 7);
  // Ticks fall on multiples of the step, not on the start: from 10:00 the first is 12:00, and the
  // next 12:00 lies past the end. The second line is filled at the first tick and where the date
  // changes.
  const auto ticks = TimeTicks(At(13, 10), At(14, 10), 6 * kHour);
  std::vector<std::string> got;
  for (const auto& t : ticks) got.push_back(t.label + "|" + t.secondLine);
  EXPECT_EQ(got, (std::vector<std::string>{"12:00|2026-12-13", "18:00|", "00:00|2026-12-14", "06:00|"}));
  // Here the second line holds the year, so it appears again after New Year.
  const auto days = DayTicks(EncodeDateTime(2026, 12, 30), EncodeDateTime(2027, 1, 2), 2);
  got.clear();
  for (const auto& t : days) got.push_back(t.label + "|" + t.secondLine);
  EXPECT_EQ(got, (std::vector<std::string>{"Dec 30|2026", "Jan 1|2027"}));
}

}  // namespace
}  // namespace orl
