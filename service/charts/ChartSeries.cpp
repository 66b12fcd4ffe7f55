/*
 * Turns the rows read for a test into plain values the charts draw. For the daily bars, a DayWalk
 * carries the state and the moment reached through the events and appends a bar whenever a day is
 * completed; the band and the pie go over the events directly. IsChartState guards the lookups by
 * state code, so an unknown code is dropped instead of being used as an index. The daily bars and
 * the pie rely on events in time order.
 */
#include "service/charts/ChartSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TestKindTable.h"

namespace orl {
namespace {

constexpr int kAvailable = 0;
constexpr int kNotMonitoring = 3;

// Date-times count days, so 10.75 is 18:00 on day 10. Rounding down instead of cutting off keeps
// the fraction from going negative.
double WholeDays(double dt) { return std::floor(dt); }
double TimeOfDay(double dt) { return dt - std::floor(dt); }

// "Available (95.83%)": the share with two decimals.
std::string SliceText(int status, double percent) {
  char number[64];
  std::snprintf(number, sizeof number, "%.2f", percent);
  return std::string(PieSliceName(status)) + " (" + number + "%)";
}

// The walk of the daily availability chart: accumulators per state for the day of p.
class DayWalk {
 public:
  // Keeps a reference to the caller's vector, which has to outlive the walk.
  DayWalk(double startPoint, std::vector<DayBar>& bars) : p_(startPoint), bars_(bars) {}

  // Credits the time since p_ to the state held so far, so it must run before SetState. Raising t
  // to p_ makes an earlier event add nothing. From 10.75 to 12.25 in state 0, day 10 gets 25 and
  // is pushed, day 11 is pushed with a full 100, and day 12 begins with 25.
  void AdvanceTo(double t) {
    t = std::max(t, p_);
    if (WholeDays(t) == WholeDays(p_)) {
      Add(s_, (TimeOfDay(t) - TimeOfDay(p_)) * 100);
    } else {
      Add(s_, (1 - TimeOfDay(p_)) * 100);
      bars_.push_back({WholeDays(p_), acc_});
      for (double day = WholeDays(p_) + 1; day < WholeDays(t); day += 1) {
        DayBar full{day, {}};
        if (IsChartState(s_)) full.percent[static_cast<std::size_t>(s_)] = 100;
        bars_.push_back(full);
      }
      acc_ = {};
      Add(s_, TimeOfDay(t) * 100);
    }
    p_ = t;
  }
  void SetState(int status) { s_ = status; }
  // Pushes the day still open in acc_, which AdvanceTo leaves behind; without this call the last
  // day would have no bar.
  void Finish(double now) { bars_.push_back({WholeDays(now), acc_}); }

 private:
  // Time in a state outside the chart states is dropped, so the shares of such a day add up to
  // less.
  void Add(int status, double percent) {
    if (IsChartState(status)) acc_[static_cast<std::size_t>(status)] += percent;
  }
  std::array<double, kChartStateCount> acc_{};
  int s_ = kAvailable;
  double p_;
  std::vector<DayBar>& bars_;
};

}  // namespace

// An end of 10.4 gives 11, and so does an end of exactly 10.0, since midnight belongs to the day
// it opens.
ChartWindow ChartQueryWindow(double start, double end) { return {start, WholeDays(end) + 1}; }

double ChartStartPoint(double start, double monitoringStarted) { return std::max(start, monitoringStarted); }

DetailSeries BuildDetailSeries(std::vector<ChartPoint> values, double now) {
  DetailSeries series;
  series.points.reserve(values.size());
  for (const ChartPoint& v : values) {
    // NaN must stay out of points: its comparisons are false, which would break the ordering
    // minmax_element needs below.
    if (std::isnan(v.y)) series.failures.push_back(v.x);
    else series.points.push_back(v);
  }
  if (series.points.empty() && !series.failures.empty()) {
    series.fixedAxis = true;
    series.axisMin = 0;
    series.axisMax = 1;
    return series;
  }
  if (series.points.empty()) series.points.push_back({now, 0});
  if (series.points.size() == 1) series.points.push_back(series.points.front());
  // Taken after the last push_back, because growing the vector could invalidate these iterators.
  const auto [low, high] = std::minmax_element(series.points.begin(), series.points.end(),
                                               [](const ChartPoint& a, const ChartPoint& b) { return a.y < b.y; });
  if (low->y == high->y) {
    series.fixedAxis = true;
    series.axisMin = low->y;
    series.axisMax = low->y + 1;
  } else {
    series.axisMin = low->y;
    series.axisMax = high->y;
  }
  return series;
}

std::string DetailAxisTitle(int commType, const std::string& perfObject, const std::string& perfCounter) {
  const TestKindInfo* kind = TestKindTable::Find(commType);
  if (!kind) return {};
  const std::string label = *kind->chartLabel ? kind->chartLabel : "no chart";
  // A counter's chart names the counter; the names go in as they are, never read as tags.
  std::string title;
  for (std::size_t i = 0; i < label.size();) {
    // compare looks no further than the end of label, so a tag cut short there is copied as plain
    // text.
    if (label.compare(i, 8, "{object}") == 0) {
      title += perfObject;
      i += 8;
    } else if (label.compare(i, 9, "{counter}") == 0) {
      title += perfCounter;
      i += 9;
    } else {
      title += label[i++];
    }
  }
  return title;
}

std::vector<DayBar> BuildDailyBars(const std::vector<ChartEvent>& events, double startPoint, double now) {
  std::vector<DayBar> bars;
  DayWalk walk(startPoint, bars);
  for (const ChartEvent& e : events) {
    walk.AdvanceTo(e.time);
    walk.SetState(e.status);
  }
  walk.AdvanceTo(now);
  // Raising now to startPoint keeps the bar on the starting day when now lies before it.
  walk.Finish(std::max(now, startPoint));
  return bars;
}

std::vector<BandPoint> BuildContinuityBand(const std::vector<ChartEvent>& events, double startPoint, double now,
                                           bool monitoringOn, bool testActive, int currentStatus) {
  // A start at 10, a change from 0 to 2 at 10.5 and an active test in state 2 at 11 give (10, 0),
  // (10.5, 0), (11, 2).
  std::vector<BandPoint> points{{startPoint, kAvailable}};
  for (const ChartEvent& e : events)
    if (IsChartState(e.previousStatus)) points.push_back({e.time, e.previousStatus});
  if (events.empty()) points.push_back({now, kAvailable});
  else points.push_back({now, monitoringOn && testActive ? currentStatus : kNotMonitoring});
  return points;
}

std::vector<PieSlice> BuildAvailabilityPie(const std::vector<ChartEvent>& events, double startPoint, double now) {
  if (events.empty()) return {{kAvailable, 1, SliceText(kAvailable, 100)}};
  std::array<double, kChartStateCount> days{};
  auto add = [&days](int status, double span) {
    if (IsChartState(status)) days[static_cast<std::size_t>(status)] += span;
  };
  add(kAvailable, std::fabs(events.front().time - startPoint));
  // With a start at 10, a change from 0 to 2 at 10.5 and now at 11, states 0 and 2 get half a day
  // each, shown as 50.00%.
  for (std::size_t i = 1; i < events.size(); ++i) add(events[i].previousStatus, events[i].time - events[i - 1].time);
  add(events.back().status, now - events.back().time);
  const double total = days[0] + days[1] + days[2] + days[3];
  // The negated test also catches a NaN total, and it keeps the division below away from zero.
  if (!(total > 0)) return {};
  std::vector<PieSlice> slices;
  for (int status = 0; status < kChartStateCount; ++status) {
    const double d = days[static_cast<std::size_t>(status)];
    slices.push_back({status, d, SliceText(status, d * 100 / total)});
  }
  return slices;
}

const char* DailySeriesText(int status) {
  // Indexed by state code, so the order must follow the codes 0 to 3.
  static const char* const kTexts[] = {"Percent Available", "Percent Pending Notification", "Percent Unavailable",
                                       "Percent Not Monitoring"};
  return IsChartState(status) ? kTexts[status] : "";
}

const char* PieSliceName(int status) {
  static const char* const kNames[] = {"Available", "Pending Notification", "Unavailable", "Not Monitoring"};
  return IsChartState(status) ? kNames[status] : "";
}

}  // namespace orl
