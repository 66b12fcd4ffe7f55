#include "service/engine/MaintenanceSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <strings.h>

#include "common/LocalTimeZone.h"

namespace orl {
namespace {

struct Span {
  std::int64_t from, to;  // moments, [from, to)
};

bool OwnedBy(const MaintenanceWindow& w, const std::vector<std::string>& owners) {
  for (const auto& o : owners)
    if (!o.empty() && strcasecmp(o.c_str(), w.OWNER_GUID.c_str()) == 0) return true;
  return false;
}

// Day of the week of a local date-time: 0 Sunday ... 6 Saturday (1899-12-30 was a Saturday).
int WeekDay(std::int64_t day) { return static_cast<int>(((day + 6) % 7 + 7) % 7); }

// The spans of window w that start on local days firstDay..lastDay (weekly) or its one span (one-off).
void SpansOf(const MaintenanceWindow& w, std::int64_t firstDay, std::int64_t lastDay, const LocalTimeZone& zone,
             std::vector<Span>& out) {
  if (w.KIND == MaintenanceWindow::kOneOff) {
    if (w.TO_TIME > w.FROM_TIME) out.push_back({zone.ToMoment(w.FROM_TIME), zone.ToMoment(w.TO_TIME)});
    return;
  }
  if (w.KIND != MaintenanceWindow::kWeekly || w.LENGTH_MINUTES <= 0) return;
  for (std::int64_t day = firstDay; day <= lastDay; ++day) {
    if (!(w.DAYS & (1 << WeekDay(day)))) continue;
    const std::int64_t start = zone.ToMoment(static_cast<double>(day) + w.START_MINUTE / 1440.0);
    out.push_back({start, start + static_cast<std::int64_t>(w.LENGTH_MINUTES) * 60});
  }
}

// Days a weekly window may reach back: its longest length plus a day for a change of time.
constexpr std::int64_t kLookBackDays = 8;

std::vector<Span> Spans(const std::vector<MaintenanceWindow>& windows, const std::vector<std::string>& owners,
                        double begin, double end, const LocalTimeZone& zone) {
  std::vector<Span> spans;
  const auto firstDay = static_cast<std::int64_t>(std::floor(begin)) - kLookBackDays;
  const auto lastDay = static_cast<std::int64_t>(std::floor(end)) + 1;
  for (const auto& w : windows)
    if (OwnedBy(w, owners)) SpansOf(w, firstDay, lastDay, zone, spans);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  return spans;
}

}  // namespace

MaintenanceState MaintenanceAt(const std::vector<MaintenanceWindow>& windows, const std::vector<std::string>& owners,
                               double t, const LocalTimeZone& zone) {
  if (windows.empty()) return {};
  const std::int64_t now = zone.ToMoment(t);
  // Spans that could join up with one covering t: weekly ones up to a week and a day ahead.
  const std::vector<Span> spans = Spans(windows, owners, t, t + kLookBackDays, zone);
  std::int64_t until = now;
  bool active = false;
  for (const Span& s : spans) {  // sorted by start: each span that starts before the end so far extends it
    if (s.from > until) break;
    if (s.to > until) {  // before the first covering span until is now, so only a span covering now gets here
      until = s.to;
      active = true;
    }
  }
  if (!active) return {};
  return {true, zone.ToLocal(until)};
}

std::vector<std::pair<double, double>> MaintenancePeriods(const std::vector<MaintenanceWindow>& windows,
                                                          const std::vector<std::string>& owners, double begin,
                                                          double end, const LocalTimeZone& zone) {
  std::vector<std::pair<double, double>> out;
  if (windows.empty() || end <= begin) return out;
  const std::int64_t b = zone.ToMoment(begin), e = zone.ToMoment(end);
  std::vector<Span> joined;
  for (const Span& s : Spans(windows, owners, begin, end, zone)) {
    const std::int64_t from = std::max(s.from, b), to = std::min(s.to, e);
    if (from >= to) continue;
    if (!joined.empty() && from <= joined.back().to) joined.back().to = std::max(joined.back().to, to);
    else joined.push_back({from, to});
  }
  for (const Span& s : joined) out.emplace_back(zone.ToLocal(s.from), zone.ToLocal(s.to));
  return out;
}

}  // namespace orl
