/*
 * Checks the maintenance rules on plain values, without an engine, a pool or threads. A table of
 * cases asks MaintenanceAt whether a moment lies in a window and when that maintenance ends, and
 * one test has MaintenancePeriods list the periods within a range. The remaining tests cover
 * MaintenanceHold, which remembers the first run held back and then decides whether its actions
 * are caught up. Times are local, and a fake time zone supplies the clock changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "service/engine/MaintenanceHold.h"
#include "service/engine/MaintenanceSchedule.h"
#include "testsupport/FakeLocalTimeZone.h"

namespace orl {
namespace {

const std::string kTest = "{11111111-1111-1111-1111-111111111111}";
const std::string kFolder = "{22222222-2222-2222-2222-222222222222}";
const std::string kOuter = "{33333333-3333-3333-3333-333333333333}";
const std::string kOther = "{44444444-4444-4444-4444-444444444444}";

// DAYS is a bit mask with Sunday as bit 0, so several days can be combined in one window.
constexpr int kSunday = 1 << 0, kMonday = 1 << 1;

double At(int y, int mo, int d, int h, int mi, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }

MaintenanceWindow OneOff(const std::string& owner, double from, double to) {
  MaintenanceWindow w;
  w.OWNER_GUID = owner;
  w.KIND = MaintenanceWindow::kOneOff;
  w.FROM_TIME = from;
  w.TO_TIME = to;
  return w;
}

// The start is in minutes after midnight and the length may run past the end of the day: 23 * 60 =
// 1380 plus 120 gives 1500, which is 01:00 on the next day. The day bit refers to the day on which
// the window starts.
MaintenanceWindow Weekly(const std::string& owner, int days, int startMinute, int length) {
  MaintenanceWindow w;
  w.OWNER_GUID = owner;
  w.KIND = MaintenanceWindow::kWeekly;
  w.DAYS = days;
  w.START_MINUTE = startMinute;
  w.LENGTH_MINUTES = length;
  return w;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Case {
  const char* title;
  std::vector<MaintenanceWindow> windows;
  // The test's own GUID comes first, then its folders from the inside out. A window counts when
  // its owner is in this list.
  std::vector<std::string> owners;
  double t;
  bool active;
  double until;  // when active
};

class MaintenanceAtTable : public ::testing::TestWithParam<Case> {};

TEST_P(MaintenanceAtTable, AnswersWhetherAndUntilWhen) {
  const Case& c = GetParam();
  testing::FakeLocalTimeZone zone;
  const MaintenanceState s = MaintenanceAt(c.windows, c.owners, c.t, zone);
  EXPECT_EQ(s.active, c.active) << c.title;
  if (c.active) {
    // Compared as text to the second, because times are fractions of days in a double and the same
    // moment computed in two ways can differ in the last bits.
    EXPECT_EQ(FormatDateTime(s.until), FormatDateTime(c.until)) << c.title;
  }
}

const MaintenanceWindow kMorning = OneOff(kTest, At(2026, 12, 14, 10, 0), At(2026, 12, 14, 12, 0));
const MaintenanceWindow kMondayNight = Weekly(kTest, kMonday, 23 * 60, 120);
const MaintenanceWindow kSundayEarly = Weekly(kTest, kSunday, 90, 120);  // 01:30 for two hours
const MaintenanceWindow kFolderWindow = OneOff(kFolder, At(2026, 12, 14, 10, 0), At(2026, 12, 14, 12, 0));

// Windows include their start and exclude their end. 14 December 2026 is a Monday, so 15 December
// at 00:59 still belongs to Monday's window, while 23:30 that evening does not. A weekly length is
// elapsed time: 01:30 plus two hours reads 03:30 on an ordinary Sunday, 04:30 when an hour is
// skipped and 02:30 when one is repeated. A window that starts at 12:00, just as another ends,
// extends the answer to 13:00; one that starts at 12:01 does not. Cases are named by index because
// titles hold characters that test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    Table, MaintenanceAtTable,
    ::testing::Values(
        Case{"one-off: a second before the start", {kMorning}, {kTest}, At(2026, 12, 14, 9, 59, 59), false, 0},
        Case{"one-off: the start is inside", {kMorning}, {kTest}, At(2026, 12, 14, 10, 0), true, At(2026, 12, 14, 12, 0)},
        Case{"one-off: a second before the end", {kMorning}, {kTest}, At(2026, 12, 14, 11, 59, 59), true,
             At(2026, 12, 14, 12, 0)},
        Case{"one-off: the end is outside", {kMorning}, {kTest}, At(2026, 12, 14, 12, 0), false, 0},
        Case{"one-off: another owner's window", {kMorning}, {kOther}, At(2026, 12, 14, 11, 0), false, 0},
        Case{"weekly: before the start", {kMondayNight}, {kTest}, At(2026, 12, 14, 22, 59), false, 0},
        Case{"weekly: across midnight, before it", {kMondayNight}, {kTest}, At(2026, 12, 14, 23, 30), true,
             At(2026, 12, 15, 1, 0)},
        Case{"weekly: across midnight, after it", {kMondayNight}, {kTest}, At(2026, 12, 15, 0, 59), true,
             At(2026, 12, 15, 1, 0)},
        Case{"weekly: the end is outside", {kMondayNight}, {kTest}, At(2026, 12, 15, 1, 0), false, 0},
        Case{"weekly: a day not chosen", {kMondayNight}, {kTest}, At(2026, 12, 15, 23, 30), false, 0},
        Case{"weekly: the next week", {kMondayNight}, {kTest}, At(2026, 12, 21, 23, 0), true, At(2026, 12, 22, 1, 0)},
        Case{"weekly: an ordinary Sunday ends at 03:30", {kSundayEarly}, {kTest}, At(2026, 3, 22, 3, 29), true,
             At(2026, 3, 22, 3, 30)},
        Case{"weekly: an ordinary Sunday, 03:30 is outside", {kSundayEarly}, {kTest}, At(2026, 3, 22, 3, 30), false, 0},
        Case{"weekly: clocks go forward inside, two hours end at 04:30", {kSundayEarly}, {kTest},
             At(2026, 3, 29, 4, 0), true, At(2026, 3, 29, 4, 30)},
        Case{"weekly: clocks go back inside, two hours end at 02:30", {kSundayEarly}, {kTest},
             At(2026, 10, 25, 2, 20), true, At(2026, 10, 25, 2, 30)},
        Case{"folder: the parent's window covers the test", {kFolderWindow}, {kTest, kFolder}, At(2026, 12, 14, 11, 0),
             true, At(2026, 12, 14, 12, 0)},
        Case{"folder: an outer folder's window covers it too",
             {OneOff(kOuter, At(2026, 12, 14, 10, 0), At(2026, 12, 14, 12, 0))}, {kTest, kFolder, kOuter},
             At(2026, 12, 14, 11, 0), true, At(2026, 12, 14, 12, 0)},
        Case{"folder: a test outside the folder is not covered", {kFolderWindow}, {kTest}, At(2026, 12, 14, 11, 0),
             false, 0},
        Case{"owners compare without letter case", {OneOff(Lower(kFolder), At(2026, 12, 14, 10, 0), At(2026, 12, 14, 12, 0))},
             {kTest, kFolder}, At(2026, 12, 14, 11, 0), true, At(2026, 12, 14, 12, 0)},
        Case{"windows that meet are joined", {kMorning, Weekly(kFolder, kMonday, 12 * 60, 60)}, {kTest, kFolder},
             At(2026, 12, 14, 11, 0), true, At(2026, 12, 14, 13, 0)},
        Case{"a later window after a gap is not joined", {kMorning, Weekly(kTest, kMonday, 12 * 60 + 1, 60)}, {kTest},
             At(2026, 12, 14, 11, 0), true, At(2026, 12, 14, 12, 0)},
        Case{"no windows", {}, {kTest}, At(2026, 12, 14, 11, 0), false, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(MaintenancePeriods, ClipsSortsAndJoinsTheWindowsOfARange) {
  testing::FakeLocalTimeZone zone;
  // Deliberately out of order: the night window comes first. 10:00 to 12:00 and 11:00 to 13:00
  // overlap and become one period, and 23:00 to 01:00 loses the hour after midnight.
  const std::vector<MaintenanceWindow> windows = {kMondayNight, kMorning, Weekly(kTest, kMonday, 11 * 60, 120)};
  const auto periods = MaintenancePeriods(windows, {kTest}, At(2026, 12, 14, 0, 0), At(2026, 12, 15, 0, 0), zone);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(FormatDateTime(periods[0].first), "2026-12-14 10:00:00");
  EXPECT_EQ(FormatDateTime(periods[0].second), "2026-12-14 13:00:00");
  EXPECT_EQ(FormatDateTime(periods[1].first), "2026-12-14 23:00:00");
  EXPECT_EQ(FormatDateTime(periods[1].second), "2026-12-15 00:00:00");  // clipped at the range's end
  EXPECT_TRUE(MaintenancePeriods(windows, {kOther}, At(2026, 12, 14, 0, 0), At(2026, 12, 15, 0, 0), zone).empty());
}

// The rule for the first run after a window: hold began at run 10 with the test passing (0) or failing (1).
TEST(MaintenanceHoldRule, CatchesUpOnlyWhatStillHoldsAtTheEnd) {
  struct RuleCase {
    const char* title;
    // total is the number of the current run, and sinceChange counts the runs since the last
    // status change, with 1 meaning that this run changed it. expected is the run from which to
    // catch up, or 0 for nothing.
    int statusBefore, total, sinceChange, statusNow, expected;
  };
  // The last change was at run total - sinceChange + 1. In the first case that is 20 - 8 + 1 = 13,
  // after the hold began at run 10, and the test went from passing to failing, so it is caught up.
  // In the fourth it is run 18, but the test is failing just as before, so nothing is left to
  // report. In the fifth it is run 6, before the hold, so the state has lasted throughout and its
  // moments since run 10 are caught up.
  const RuleCase cases[] = {
      {"failed inside, still failing: caught up", 0, 20, 8, 1, 10},
      {"failed inside, recovered inside: nothing", 0, 20, 4, 0, 0},
      {"failing before, recovered inside: caught up", 1, 20, 5, 0, 10},
      {"failing before, recovered and failed again inside: nothing", 1, 20, 3, 1, 0},
      {"failing since before the window: its moments inside are caught up", 1, 20, 15, 1, 10},
      {"passing throughout: caught up (only due moments run)", 0, 20, 30, 0, 10},
      {"changed on this very run: left to the ordinary rule", 0, 20, 1, 0, 0},
      {"configuration failure counts as failing", 0, 20, 6, 2, 10},
  };
  for (const auto& c : cases) {
    const MaintenanceHold::Record hold{10, c.statusBefore};
    EXPECT_EQ(MaintenanceHold::CatchUpFrom(hold, c.total, c.sinceChange, c.statusNow), c.expected) << c.title;
  }
}

// The second Hold has a later run and another status, and must not replace the first; otherwise
// the catch-up would start too late and compare with a status from inside the window. Release
// hands the record out once, so a second call finds nothing.
TEST(MaintenanceHoldRule, KeepsTheFirstRecordUntilReleased) {
  MaintenanceHold hold;
  hold.Hold("a", 5, 0);
  hold.Hold("a", 6, 1);
  EXPECT_TRUE(hold.Held("a"));
  const auto r = hold.Release("a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->firstRun, 5);
  EXPECT_EQ(r->statusBefore, 0);
  EXPECT_FALSE(hold.Release("a"));
}

}  // namespace
}  // namespace orl
