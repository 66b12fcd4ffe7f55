/*
 * Checks a maintenance window before it is stored and words it for lists. Both functions branch on
 * KIND and, apart from the note check, look only at the fields of that kind. MaintenanceWindowText
 * checks nothing itself and words any KIND other than kOneOff as weekly.
 */
#include "service/core/MaintenanceWindow.h"

#include <cmath>
#include <cstdio>

#include "common/DateTime.h"

namespace orl {
namespace {

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "YYYY-MM-DD HH:MM" of a local date-time.
std::string Minutes(double dt) {
  const std::string full = FormatDateTime(dt);
  return full.size() >= 16 ? full.substr(0, 16) : full;
}

}  // namespace

std::string MaintenanceWindowProblem(const MaintenanceWindow& w) {
  if (w.NOTE.size() > kMaxMaintenanceNoteLength) return "The note may have at most 255 characters.";
  if (w.KIND == MaintenanceWindow::kOneOff) {
    // NaN compares false with everything, so without the isfinite tests it would pass these
    // comparisons and the next one.
    if (!std::isfinite(w.FROM_TIME) || !std::isfinite(w.TO_TIME) || w.FROM_TIME <= 0 || w.TO_TIME <= 0)
      return "Give the start and the end of the window as dates with times.";
    if (w.TO_TIME <= w.FROM_TIME) return "The end must lie after the start.";
    return {};
  }
  if (w.KIND == MaintenanceWindow::kWeekly) {
    // Seven day bits give 1 to 0x7F; Monday and Wednesday together are 2 + 8 = 10.
    if (w.DAYS <= 0 || w.DAYS > 0x7F) return "Choose at least one day of the week.";
    if (w.START_MINUTE < 0 || w.START_MINUTE >= 24 * 60) return "The start time must lie between 00:00 and 23:59.";
    if (w.LENGTH_MINUTES < 1 || w.LENGTH_MINUTES > kMaxWeeklyWindowMinutes)
      return "The length must be between 1 and 10080 minutes (one week).";
    return {};
  }
  return "Unknown kind of window.";
}

std::string MaintenanceWindowText(const MaintenanceWindow& w) {
  if (w.KIND == MaintenanceWindow::kOneOff) return Minutes(w.FROM_TIME) + " to " + Minutes(w.TO_TIME);
  std::string days;
  for (int d = 0; d < 7; ++d) {
    if (!(w.DAYS & (1 << d))) continue;
    if (!days.empty()) days += ", ";
    days += kDayNames[d];
  }
  char buf[96];
  // START_MINUTE 1410 prints as 23:30: 1410 / 60 is 23, with 30 left over.
  std::snprintf(buf, sizeof buf, " at %02d:%02d for %d minutes", w.START_MINUTE / 60, w.START_MINUTE % 60,
                w.LENGTH_MINUTES);
  return days + buf;
}

}  // namespace orl
