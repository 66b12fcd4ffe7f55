#pragma once

#include <array>
#include <string>
#include <vector>

// What each chart shows, worked out from the rows read for it: the query window, the detail chart's
// points and left axis, the daily availability bars, the continuity band and the availability pie.
// Plain values and pure functions, free of drawing and of the database. Any thread.
namespace orl {

// The four chart kinds, with the numbers the pages use.
enum class ChartKind : int {
  kRecentDetail = 1,       // measured values of the test, area chart
  kDailyAvailability = 2,  // share of each state per day, stacked bars
  kContinuity = 3,         // the state over time as a coloured band
  kAvailabilityPie = 4,    // share of each state over the window, pie
};

// States the availability charts count: 0 available, 1 notification pending, 2 unavailable,
// 3 not monitoring. Events with any other code are neither counted nor drawn.
inline constexpr int kChartStateCount = 4;
constexpr bool IsChartState(int status) { return status >= 0 && status < kChartStateCount; }

// Rows are read with after < timestamp <= upTo.
struct ChartWindow {
  double after = 0;  // the start time itself is excluded
  double upTo = 0;   // the midnight that ends the end time's day
};
// The window of a chart from start to end: the start is excluded and the end's day is included to
// its end (upTo = whole days of end + 1).
ChartWindow ChartQueryWindow(double start, double end);

// Where the availability charts begin: the later of the window's start and the moment monitoring of
// the test started.
double ChartStartPoint(double start, double monitoringStarted);

struct ChartPoint {
  double x = 0;  // date-time
  double y = 0;  // NaN: a failed run, which measured nothing (stored as a NULL value)
};

// The detail chart's series and left axis.
struct DetailSeries {
  std::vector<ChartPoint> points;  // the measured values
  std::vector<double> failures;    // date-times of failed runs: red marks on the time axis, never values
  bool fixedAxis = false;  // all values equal: the left axis runs from that value to the value + 1
  double axisMin = 0, axisMax = 0;
};
// The series of the detail chart from the rows (date-time, value) in time order: a row without a
// value (NaN) is a failed run and goes into failures, the others into points. One value is shown as
// two equal points; no value and no failure as (now, 0) twice; failures alone leave points empty
// with the axis 0 to 1.
DetailSeries BuildDetailSeries(std::vector<ChartPoint> values, double now);

// Left axis title of the detail chart by test kind (COMM_TYPE): the object and counter of a
// performance counter test ("Processor - % Processor Time"), the measured quantity of the other
// kinds, "no chart" for the kinds the main page shows no chart of, empty for an unknown kind.
std::string DetailAxisTitle(int commType, const std::string& perfObject, const std::string& perfCounter);

// One status change of a test: at time the state changed from previousStatus to status.
struct ChartEvent {
  double time = 0;
  int status = 0;
  int previousStatus = 0;
};

// One day of the daily availability chart: the share of the day spent in each state, in percent of
// a day (the first and the last day cover only part of the day; the chart stacks them to 100 %).
struct DayBar {
  double day = 0;  // the date (whole days)
  std::array<double, kChartStateCount> percent{};
};
// Walks the days from startPoint to now through the events (in time order), starting available:
// one bar for every day from the starting point's day to now's day, the days without events in full
// in the state that held. An event before the starting point only sets the state.
std::vector<DayBar> BuildDailyBars(const std::vector<ChartEvent>& events, double startPoint, double now);

// One point of the continuity band; the stretch of the band that ends at a point shows its state.
struct BandPoint {
  double x = 0;
  int status = 0;
};
// The band's points: green at the starting point, one at each event in the state that held before it
// (events whose previous state is not a chart state add none), and one at now — green without events;
// with events, the test's current state when monitoring is on and the test is active, otherwise
// not monitoring.
std::vector<BandPoint> BuildContinuityBand(const std::vector<ChartEvent>& events, double startPoint, double now,
                                           bool monitoringOn, bool testActive, int currentStatus);

// One slice of the availability pie.
struct PieSlice {
  int status = 0;
  double days = 0;
  std::string text;  // "Available (95.8333%)"
};
// The pie from the events (in time order): without events one full "Available (100.00%)" slice;
// otherwise the time in each state (before the first event available, between two events the later
// one's previous state, after the last its state up to now) as four slices in state order, zeros
// included; no slice at all when the total time is not positive.
std::vector<PieSlice> BuildAvailabilityPie(const std::vector<ChartEvent>& events, double startPoint, double now);

// Legend texts of the states in the bar chart ("Percent Available", ...).
const char* DailySeriesText(int status);
// Names of the states in the pie ("Available", "Pending Notification", ...).
const char* PieSliceName(int status);

}  // namespace orl
