/*
 * Computes a test's availability from its stored events and keeps the figure per GUID. Percent
 * looks it up under the mutex, reads the database without holding it, then locks again to store
 * the result. ForgetUnused prunes entries by the used flags that Percent sets.
 */
#include "service/web/DayAvailability.h"

#include <algorithm>

#include "common/DatabaseError.h"
#include "service/charts/ChartQueries.h"
#include "service/web/LiveStatusParts.h"

namespace orl {

std::optional<double> DayAvailability::Percent(TDBServer& engine, const std::string& guid, double lastTested,
                                               double monitoringStarted, double now) {
  if (lastTested == 0) return std::nullopt;
  {
    std::lock_guard g(mu_);
    const auto it = kept_.find(guid);
    // A figure computed later than now, as after the clock was set back, is not reused. With the
    // default age of 5/1440 day a figure serves for less than five minutes.
    if (it != kept_.end() && it->second.lastTested == lastTested && now >= it->second.computedAt &&
        now - it->second.computedAt < maxAge_) {
      it->second.used = true;
      return it->second.percent;
    }
  }
  // Times count in days: with monitoring started six hours ago the window begins at now - 0.25,
  // not now - 1.
  const double start = std::max(now - 1, monitoringStarted);
  std::optional<double> percent;
  try {
    // The state at the window's start is the one the last event before it set.
    std::optional<int> before;
    VisitTestEvents(engine, guid, ChartWindow{0, start}, RowOrder::kNewestFirst, 1,
                    [&before](const TestEventRow& e) { before = e.status; });
    const auto events = ReadChartEvents(engine, guid, ChartWindow{start, now});
    percent = AvailablePercent(before, events, start, now);
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
  std::lock_guard g(mu_);
  kept_[guid] = Kept{lastTested, now, percent, true};
  return percent;
}

void DayAvailability::ForgetUnused() {
  std::lock_guard g(mu_);
  // An entry survives if Percent used or stored it since the last call; clearing the flags
  // afterwards starts the next round.
  std::erase_if(kept_, [](const auto& entry) { return !entry.second.used; });
  for (auto& [guid, kept] : kept_) kept.used = false;
}

}  // namespace orl
