#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/core/MaintenanceWindow.h"

namespace orl {

class LocalTimeZone;

// Whether a test is in maintenance at a moment, and until when.
struct MaintenanceState {
  bool active = false;
  double until = 0;  // local date-time the maintenance ends (windows that meet or overlap joined); 0 when not active
};

// Whether the windows of owners (a test's GUID followed by its folders' GUIDs, nearest first; the
// order does not matter) cover the local date-time t. Windows of other owners are ignored (GUIDs
// compared without letter case). A one-off window covers [FROM_TIME, TO_TIME); a weekly one starts on
// each chosen day at START_MINUTE local time and lasts LENGTH_MINUTES of elapsed time, so across a
// change of daylight-saving time its end moves on the wall clock. until joins windows that follow
// each other without a gap. Pure; any thread.
MaintenanceState MaintenanceAt(const std::vector<MaintenanceWindow>& windows, const std::vector<std::string>& owners,
                               double t, const LocalTimeZone& zone);

// The periods [from, to) in local date-times during which the windows of owners cover some part of
// [begin, end), clipped to it, sorted and joined where they meet or overlap. Pure; any thread.
std::vector<std::pair<double, double>> MaintenancePeriods(const std::vector<MaintenanceWindow>& windows,
                                                          const std::vector<std::string>& owners, double begin,
                                                          double end, const LocalTimeZone& zone);

}  // namespace orl
