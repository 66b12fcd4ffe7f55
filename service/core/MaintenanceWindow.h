#pragma once

#include <cstddef>
#include <string>

namespace orl {

// One maintenance window of a test or a folder (a folder's window covers every test below it, nested
// folders too), kept in table MAINTENANCE_WINDOW. Times are local date-time doubles. A plain value.
//   one-off: from FROM_TIME (included) to TO_TIME (excluded);
//   weekly:  on each day whose bit is set in DAYS (bit 0 Sunday ... bit 6 Saturday), from
//            START_MINUTE after local midnight for LENGTH_MINUTES elapsed minutes.
struct MaintenanceWindow {
  enum Kind { kOneOff = 0, kWeekly = 1 };

  std::string GUID;
  std::string OWNER_GUID;
  int KIND = kOneOff;
  double FROM_TIME = 0;
  double TO_TIME = 0;
  int DAYS = 0;
  int START_MINUTE = 0;
  int LENGTH_MINUTES = 0;
  std::string NOTE;

  bool operator==(const MaintenanceWindow&) const = default;
};

// Longest weekly window: one week.
inline constexpr int kMaxWeeklyWindowMinutes = 7 * 24 * 60;
// Longest note kept with a window.
inline constexpr std::size_t kMaxMaintenanceNoteLength = 255;

// Why window cannot be stored ("The end must lie after the start."), empty when it can. Checks the
// kind, the one-off period, the weekly days, start and length, and the note's length; not the GUIDs.
// Plain text. Pure; any thread.
std::string MaintenanceWindowProblem(const MaintenanceWindow& window);

// One line describing window for lists: "2026-12-20 22:00 to 2026-12-21 02:00" or
// "Mon, Wed at 23:30 for 120 minutes". Plain text. Pure; any thread.
std::string MaintenanceWindowText(const MaintenanceWindow& window);

}  // namespace orl
