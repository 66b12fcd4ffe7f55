/*
 * Turns the raw state, measurement and event figures of a test into the words, numbers and texts
 * shown for it. Choosing a value is kept apart from formatting it: ShownMeasurement and
 * AvailablePercent return nothing when there is no figure, and MeasurementText and
 * AvailabilityText turn that nothing into an empty string.
 */
#include "service/web/LiveStatusParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TestKind.h"

namespace orl {

StateWordKind TestStateWordKind(bool monitoringOn, bool active, double lastTested, int state) {
  // The order decides: the service-wide switch hides the test's own switch, and both hide any
  // state left from earlier runs.
  if (!monitoringOn) return StateWordKind::kMonitoringOff;
  if (!active) return StateWordKind::kTestOff;
  if (lastTested == 0) return StateWordKind::kPending;
  if (state <= 0) return StateWordKind::kUp;
  return state == 1 ? StateWordKind::kPending : StateWordKind::kDown;
}

const char* StateWordText(StateWordKind kind) {
  switch (kind) {
    case StateWordKind::kUp: return "Up";
    case StateWordKind::kDown: return "Down";
    case StateWordKind::kPending: return "Pending";
    case StateWordKind::kTestOff:
    case StateWordKind::kMonitoringOff: return "Off";
  }
  return "Off";
}

const char* StateWordKey(StateWordKind kind) {
  switch (kind) {
    case StateWordKind::kUp: return "up";
    case StateWordKind::kDown: return "down";
    case StateWordKind::kPending: return "pending";
    case StateWordKind::kTestOff: return "off";
    case StateWordKind::kMonitoringOff: return "monitoring-off";
  }
  return "off";
}

std::optional<std::string> MeasuredUnit(int commType) {
  // All kinds are listed without a default label; numbers that match none of them reach the return
  // below the switch.
  switch (KindOf(commType)) {
    case TestKind::kDiskSpace: return std::string("GB");
    case TestKind::kPerformanceMonitor: return std::string();
    case TestKind::kEventLog:
    case TestKind::kFileExists:
    case TestKind::kServiceStatus:
    case TestKind::kFolder: return std::nullopt;
    case TestKind::kFtp:
    case TestKind::kHttp:
    case TestKind::kOracleTcp:
    case TestKind::kPing:
    case TestKind::kPop3:
    case TestKind::kSqlServerTcp:
    case TestKind::kSmtp:
    case TestKind::kTcp:
    case TestKind::kTelnet:
    case TestKind::kNntp:
    case TestKind::kUdp:
    case TestKind::kDnsTcp:
    case TestKind::kDnsUdp:
    case TestKind::kDnsResolve:
    case TestKind::kDhcp:
    case TestKind::kTerminalServicesTcp: return std::string("ms");
  }
  return std::nullopt;
}

std::optional<double> ShownMeasurement(int commType, double lastTested, std::optional<double> measured,
                                       double resultValue) {
  if (!MeasuredUnit(commType)) return std::nullopt;
  // A worker's value wins over the stored one. NaN ends the search here, so a failed run does not
  // fall back to an older stored result.
  if (measured) {
    if (std::isnan(*measured)) return std::nullopt;
    return measured;
  }
  const TestKind kind = KindOf(commType);
  if (lastTested != 0 && (kind == TestKind::kDiskSpace || kind == TestKind::kPerformanceMonitor) &&
      std::isfinite(resultValue))
    return resultValue;
  return std::nullopt;
}

std::string MeasurementText(std::optional<double> value, const std::string& unit) {
  if (!value || !std::isfinite(*value)) return {};
  char text[64];
  if (unit == "ms") std::snprintf(text, sizeof text, "%.0f", *value);
  else std::snprintf(text, sizeof text, "%.2f", *value);
  return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

std::optional<double> AvailablePercent(std::optional<int> stateBefore, const std::vector<ChartEvent>& events,
                                       double start, double now) {
  double up = 0, counted = 0;
  // This start value matters only without events, since each event sets the state again from its
  // previousStatus.
  int state = stateBefore.value_or(0);
  double from = start;
  const auto add = [&](double until) {
    // Events at or before the point already counted add nothing, so time is not counted twice.
    if (until <= from) return;
    if (state != 3) counted += until - from;
    if (state == 0) up += until - from;
    from = until;
  };
  // As the availability chart counts: up to each event the state it changed from, after the last
  // one its state.
  for (const ChartEvent& e : events) {
    state = e.previousStatus;
    add(std::min(e.time, now));
    state = e.status;
  }
  add(now);
  // Also keeps the division from zero. Example: start 0, now 1, one event at 0.75 from state 0 to
  // 2 gives up 0.75 of counted 1, so 75; were the new state 3, counted would be 0.75 and the
  // result 100.
  if (counted <= 0) return std::nullopt;
  return up / counted * 100.0;
}

std::string AvailabilityText(std::optional<double> percent) {
  if (!percent) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", *percent);
  return text;
}

}  // namespace orl
