#pragma once

#include <string>
#include <vector>

// Axis scales of the charts: round value steps (1, 2, 5 × 10^n) and calendar-aligned date-time steps,
// with their label texts. Pure functions; the painter decides how many ticks fit. Any thread.
namespace orl {

struct AxisTick {
  double value = 0;
  std::string label;       // first label line
  std::string secondLine;  // the date (or year) under the first tick and wherever it changes; often empty
};

// A value axis widened to whole steps.
struct ValueScale {
  double min = 0, max = 1, step = 1;
};
// The smallest round step giving at most maxTicks intervals over [low, high], with the ends moved out
// to multiples of it. low == high is widened by one around the value. maxTicks below 1 counts as 1.
ValueScale NiceValueScale(double low, double high, int maxTicks);
// A fixed axis (both ends kept) with round ticks inside it.
ValueScale FixedValueScale(double low, double high, int maxTicks);
// Ticks of a value scale from min to max; labels with as many decimals as the step needs, large
// values shortened with k, M, G.
std::vector<AxisTick> ValueTicks(const ValueScale& scale);
// A value written for an axis label with the decimals that step needs.
std::string FormatAxisValue(double value, double step);

// The smallest calendar step (1 minute … 1 year, in days) with at most maxTicks ticks over span days.
double NiceTimeStep(double span, int maxTicks);
// Ticks at the multiples of step (local time) within [min, max]. Steps under a day read "HH:MM" with
// the date "YYYY-MM-DD" as second line under the first tick and at each change of day; day steps
// read "Dec 14" with the year under the first tick and at each change of year.
std::vector<AxisTick> TimeTicks(double min, double max, double step);
// Day labels of a bar per day, for the days first..last (whole days), every stride-th day: "Dec 14"
// with the year under the first label and at each change of year. stride below 1 counts as 1.
std::vector<AxisTick> DayTicks(double firstDay, double lastDay, int stride);

}  // namespace orl
