#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/charts/ChartSeries.h"

// What the main page and "/status.json" show of a test at a glance: its state word, its last measured
// value with the unit of its kind, and its availability over a window. Pure functions; any thread.
namespace orl {

// The state of a list entry as one word, and which kind of "Off" it is.
enum class StateWordKind { kUp, kDown, kPending, kTestOff, kMonitoringOff };

// The kind of word for a test: monitoring switched off for the whole service is kMonitoringOff, a
// switched-off test kTestOff; otherwise by state (GetConnectionStatus: 0 up, 1 pending, 2 and more
// down), and kPending for a test that has not run yet (lastTested 0).
StateWordKind TestStateWordKind(bool monitoringOn, bool active, double lastTested, int state);

// "Up", "Down", "Pending", "Off" (both kinds of Off).
const char* StateWordText(StateWordKind kind);

// The name the page's style sheet and script know the kind by: "up", "down", "pending", "off",
// "monitoring-off".
const char* StateWordKey(StateWordKind kind);

// The unit of the value a test of that kind measures: "ms" for the timed kinds, "GB" for disk space,
// "" for a performance counter (a plain number); nothing for the kinds that measure no value (event
// log, file, service) and for folders and unknown kinds.
std::optional<std::string> MeasuredUnit(int commType);

// The last measured value to show for a test: measured (the workers' last value since the start; NaN
// for a failed timed run, which measured nothing), or for disk space and performance counters the
// stored RESULT_VALUE of a test that has run. Nothing for the kinds without a unit.
std::optional<double> ShownMeasurement(int commType, double lastTested, std::optional<double> measured,
                                       double resultValue);

// A value with its unit as the list shows it: whole milliseconds ("12 ms"), two decimals otherwise
// ("3.42 GB", "0.50"). "" for nothing.
std::string MeasurementText(std::optional<double> value, const std::string& unit);

// The share of time in state 0 (available) from start to now, in percent, from the status events
// inside the window in time order (up to each event the state it changed from, after the last its
// state) and, without events, the state before the window (stateBefore; nothing: available). Time in
// state 3 (not monitoring) counts neither way; nothing when no time is left to count.
std::optional<double> AvailablePercent(std::optional<int> stateBefore, const std::vector<ChartEvent>& events,
                                       double start, double now);

// An availability with two decimals and a per cent sign ("99.95 %"); "" for nothing.
std::string AvailabilityText(std::optional<double> percent);

}  // namespace orl
