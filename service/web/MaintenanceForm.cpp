/*
 * Converts maintenance window fields, fetched by name through a callback, into a checked record,
 * and turns a day mask back into text. The small parsers return -1 for unreadable input, which the
 * form reader translates into a sentence for that field. Only the fields of the chosen kind are
 * read, besides the owner, note and kind. A window that parses must still pass
 * MaintenanceWindowProblem before the caller's record is replaced.
 */
#include "service/web/MaintenanceForm.h"

#include <cctype>

#include "common/DateTime.h"
#include "common/Text.h"

namespace orl {
namespace {

// The index is the bit number in the mask, so the order must match kNames in MaintenanceDaysText.
const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// A whole number of at most 9 digits; -1 otherwise.
int WholeNumber(const std::string& text) {
  const std::string t = Trim(text);
  // Nine digits at most keep n within an int without an overflow check.
  if (t.empty() || t.size() > 9) return -1;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Minutes after midnight of "H:MM" or "HH:MM"; -1 when not a time of day.
int MinuteOfDay(const std::string& text) {
  const std::string t = Trim(text);
  const auto colon = t.find(':');
  // Requires one or two characters before the colon and exactly two after it: "7:05" passes, "7:5"
  // does not. "23:30" gives 23 * 60 + 30 = 1410.
  if (colon == std::string::npos || colon == 0 || colon > 2 || t.size() - colon != 3) return -1;
  const int h = WholeNumber(t.substr(0, colon)), m = WholeNumber(t.substr(colon + 1));
  if (h < 0 || h > 23 || m < 0 || m > 59) return -1;
  return h * 60 + m;
}

// The mask of day names; -1 when a name is unknown.
int DayMask(const std::string& text) {
  // "Mon,Wed" sets bits 1 and 3, giving 10. Text without any name gives 0, not -1, and so passes
  // the caller's check for negative values.
  int mask = 0;
  std::string word;
  auto take = [&]() {
    // Neighbouring separators, as in "Mon, Wed", produce empty words, which are skipped.
    if (word.empty()) return true;
    const std::string lower = Lower(word);
    word.clear();
    for (int d = 0; d < 7; ++d)
      if (lower == kDays[d]) {
        mask |= 1 << d;
        return true;
      }
    return false;
  };
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!take()) return -1;
    } else {
      word += c;
    }
  }
  // The last name has no separator after it, so it is taken here.
  return take() ? mask : -1;
}

}  // namespace

std::string MaintenanceDaysText(int mask) {
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string out;
  for (int d = 0; d < 7; ++d) {
    if (!(mask & (1 << d))) continue;
    if (!out.empty()) out += ',';
    out += kNames[d];
  }
  return out;
}

bool MaintenanceWindowFromFields(const std::function<std::string(const char* name)>& field, const std::string& owner,
                                 MaintenanceWindow& window, std::string& problem) {
  // Filled separately so that window stays untouched on every failing return.
  MaintenanceWindow w;
  w.OWNER_GUID = owner;
  w.NOTE = Trim(field("NOTE"));
  const std::string kind = Lower(Trim(field("KIND")));
  if (kind == "oneoff") {
    w.KIND = MaintenanceWindow::kOneOff;
    w.FROM_TIME = ParseDateTime(field("FROM"));
    w.TO_TIME = ParseDateTime(field("TO"));
    if (w.FROM_TIME == 0) {
      problem = "The start (FROM) is not a date with a time.";
      return false;
    }
    if (w.TO_TIME == 0) {
      problem = "The end (TO) is not a date with a time.";
      return false;
    }
  } else if (kind == "weekly") {
    w.KIND = MaintenanceWindow::kWeekly;
    w.DAYS = DayMask(field("DAYS"));
    w.START_MINUTE = MinuteOfDay(field("START"));
    w.LENGTH_MINUTES = WholeNumber(field("LENGTH"));
    if (w.DAYS < 0) {
      problem = "The days (DAYS) are names of days: Sun, Mon, Tue, Wed, Thu, Fri, Sat.";
      return false;
    }
    if (w.START_MINUTE < 0) {
      problem = "The start time (START) is a time of day such as 23:30.";
      return false;
    }
    if (w.LENGTH_MINUTES < 0) {
      problem = "The length (LENGTH) is a whole number of minutes.";
      return false;
    }
  } else {
    problem = "The kind (KIND) is oneoff or weekly.";
    return false;
  }
  // An empty text means the window is accepted, which also clears any earlier message in problem.
  problem = MaintenanceWindowProblem(w);
  if (!problem.empty()) return false;
  window = std::move(w);
  return true;
}

}  // namespace orl
