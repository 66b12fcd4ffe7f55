/*
 * Picks round steps for chart axes and turns them into labelled ticks. A value axis first gets a
 * ValueScale, which ValueTicks walks while FormatAxisValue writes the labels. A time axis counts
 * in days, so a step from NiceTimeStep suits TimeTicks, while DayTicks works from a stride in
 * whole days. No state is kept between calls, and the small 1e-9 tolerances stop floating-point
 * noise from adding or dropping a tick.
 */
#include "service/charts/ChartScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/DateTime.h"

namespace orl {
namespace {

constexpr double kMinute = 1.0 / 1440.0;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds up to 1, 2, 5 or 10 times a power of ten: 37 has magnitude 10, 10 and 20 are too small,
// so the step is 50. Zero, negative, NaN and infinite input gives 1.
double RoundStep(double rough) {
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= rough * (1 - 1e-9)) return m * magnitude;
  return 10 * magnitude;
}

std::tm Calendar(double dt) {
  std::tm tm{};
  // A tiny nudge keeps a tick computed as 0.99999… of a minute on its minute.
  DecodeDateTime(dt + 0.5 / 86400000.0, tm);
  return tm;
}

std::string MonthDay(const std::tm& tm) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %d", kMonths[tm.tm_mon % 12], tm.tm_mday);
  return text;
}

std::string Year(const std::tm& tm) { return std::to_string(tm.tm_year + 1900); }

}  // namespace

// Here maxTicks bounds the intervals, so there can be one more tick than that. Widening the ends
// to multiples of the step may exceed the bound: 9 to 51 with 5 starts at step 10, giving 0 to 60
// in six intervals, then settles on step 20 with three.
ValueScale NiceValueScale(double low, double high, int maxTicks) {
  maxTicks = std::max(maxTicks, 1);
  if (low > high) std::swap(low, high);
  if (low == high) {
    low -= 1;
    high += 1;
  }
  double step = RoundStep((high - low) / maxTicks);
  for (int guard = 0; guard < 8; ++guard) {
    const double min = std::floor(low / step + 1e-9) * step;
    const double max = std::ceil(high / step - 1e-9) * step;
    if ((max - min) / step <= maxTicks + 1e-9) return {min, max, step};
    // The factor 1.5 pushes the value past the current round step; without it RoundStep would
    // return the same step again.
    step = RoundStep(step * 1.5);
  }
  return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// Keeps the caller's bounds exactly and borrows only the step, so the ends need not fall on a
// tick.
ValueScale FixedValueScale(double low, double high, int maxTicks) {
  const ValueScale nice = NiceValueScale(low, high, maxTicks);
  return {low, high, nice.step};
}

std::string FormatAxisValue(double value, double step) {
  if (std::fabs(value) < step * 1e-6) value = 0;  // no "-0"
  // Taking the step into account gives small values on a coarse axis the same unit as their
  // neighbours.
  const double magnitude = std::max(std::fabs(value), step);
  struct Unit {
    double size;
    const char* suffix;
  };
  static const Unit kUnits[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
  double scaled = value, scaledStep = step;
  const char* suffix = "";
  if (magnitude >= 1e6) {
    for (const Unit& u : kUnits) {
      if (magnitude >= u.size) {
        scaled = value / u.size;
        scaledStep = step / u.size;
        suffix = u.suffix;
        break;
      }
    }
  }
  int decimals = 0;
  // Just enough decimals to tell steps of the 1-2-5 kind apart: 2500000 with step 500000 scales to
  // 2.5 and 0.5, needs one decimal and reads "2.5M".
  if (scaledStep < 1) decimals = std::min(9, static_cast<int>(std::ceil(-std::log10(scaledStep) - 1e-9)));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, scaled, suffix);
  return text;
}

std::vector<AxisTick> ValueTicks(const ValueScale& scale) {
  std::vector<AxisTick> ticks;
  if (!(scale.step > 0)) return ticks;
  const double first = std::ceil(scale.min / scale.step - 1e-9) * scale.step;
  for (int i = 0; i < 1000; ++i) {
    // Multiplying from the first tick, rather than adding the step repeatedly, keeps rounding
    // errors from building up.
    const double v = first + i * scale.step;
    if (v > scale.max + scale.step * 1e-9) break;
    ticks.push_back({v, FormatAxisValue(v, scale.step), {}});
  }
  return ticks;
}

// Takes the first listed step that cuts the span into at most maxTicks intervals: one day with 7
// gives six hours, as three hours would need 8.
double NiceTimeStep(double span, int maxTicks) {
  static const double kSteps[] = {
      kMinute,      2 * kMinute,  5 * kMinute,  10 * kMinute, 15 * kMinute, 30 * kMinute, 60 * kMinute,
      120 * kMinute, 180 * kMinute, 360 * kMinute, 720 * kMinute, 1,  2,  7,  14,  28,  91,  182,  364};
  maxTicks = std::max(maxTicks, 1);
  for (double step : kSteps)
    if (span / step <= maxTicks) return step;
  // Longer spans use whole multiples of 364 days, which are full weeks, so ticks stay on the same
  // weekday.
  return RoundStep(span / maxTicks / 364) * 364;
}

std::vector<AxisTick> TimeTicks(double min, double max, double step) {
  std::vector<AxisTick> ticks;
  if (!(step > 0) || !(max >= min)) return ticks;
  const bool dayStep = step >= 1 - 1e-9;
  // Week and longer steps count from a Monday (day 2 of the date-time scale is a Monday).
  const double origin = step >= 7 ? 2 : 0;
  // Ticks sit on multiples of the step from the origin, not on min: with min 10 and step 7 the
  // first is 16, a Monday.
  const double first = std::ceil((min - origin) / step - 1e-9) * step + origin;
  std::tm previous{};
  for (int i = 0; i < 2000; ++i) {
    const double v = first + i * step;
    if (v > max + step * 1e-9) break;
    const std::tm tm = Calendar(v);
    AxisTick tick{v, {}, {}};
    if (dayStep) {
      tick.label = MonthDay(tm);
      if (ticks.empty() || tm.tm_year != previous.tm_year) tick.secondLine = Year(tm);
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
      tick.label = text;
      // The date goes under the first tick and under each tick whose date differs from the one
      // before.
      if (ticks.empty() || tm.tm_mday != previous.tm_mday || tm.tm_mon != previous.tm_mon ||
          tm.tm_year != previous.tm_year) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        tick.secondLine = text;
      }
    }
    previous = tm;
    ticks.push_back(std::move(tick));
  }
  return ticks;
}

// Counts from the first day itself, with no Monday alignment: 10.6 to 20.2 with stride 3 gives
// days 10, 13, 16 and 19.
std::vector<AxisTick> DayTicks(double firstDay, double lastDay, int stride) {
  stride = std::max(stride, 1);
  std::vector<AxisTick> ticks;
  std::tm previous{};
  for (double day = std::floor(firstDay); day <= std::floor(lastDay) && ticks.size() < 5000; day += stride) {
    const std::tm tm = Calendar(day);
    AxisTick tick{day, MonthDay(tm), {}};
    if (ticks.empty() || tm.tm_year != previous.tm_year) tick.secondLine = Year(tm);
    previous = tm;
    ticks.push_back(std::move(tick));
  }
  return ticks;
}

}  // namespace orl
