#pragma once

#include <functional>
#include <string>

#include "service/core/MaintenanceWindow.h"

namespace orl {

// A maintenance window read from the fields of the page's form or of an API request, by name:
//   KIND    "oneoff" or "weekly"
//   FROM, TO (one-off)  local date-times ("2026-12-20 22:00", also "2026-12-20T22:00")
//   DAYS    (weekly)    day names separated by commas or blanks ("Mon,Wed"; Sun … Sat, any letter case)
//   START   (weekly)    "HH:MM", local time
//   LENGTH  (weekly)    minutes, a whole number
//   NOTE    free text
// field returns "" for a field that was not sent. On success returns true with window filled for
// owner (no GUID yet); otherwise false with problem, a plain-text sentence naming the field at fault.
// Pure; any thread.
bool MaintenanceWindowFromFields(const std::function<std::string(const char* name)>& field, const std::string& owner,
                                 MaintenanceWindow& window, std::string& problem);

// The DAYS text of a mask ("Mon,Wed"). Pure.
std::string MaintenanceDaysText(int mask);

}  // namespace orl
