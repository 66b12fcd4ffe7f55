#include "service/charts/ChartQueries.h"

#include <limits>

#include "common/TDBClient.h"

namespace orl {

std::vector<ChartPoint> ReadChartValues(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(
      "SELECT DATA_TIMESTAMP, VALUE\n"
      "FROM TEST_DATA\n"
      "WHERE GUID = :GUID\n"
      "AND DATA_TIMESTAMP > :START_DATE\n"
      "AND DATA_TIMESTAMP <= :END_DATE\n"
      "ORDER BY DATA_TIMESTAMP");
  st.Bind("GUID", guid).Bind("START_DATE", window.after).Bind("END_DATE", window.upTo);
  std::vector<ChartPoint> points;
  // A failed run has no value (NULL): it stays a failure, never a value of 0.
  while (st.Step())
    points.push_back({st.Double(0), st.IsNull(1) ? std::numeric_limits<double>::quiet_NaN() : st.Double(1)});
  return points;
}

std::vector<ChartEvent> ReadChartEvents(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(
      "SELECT EVENT_TIMESTAMP, STATUS, PREVIOUS_STATUS\n"
      "FROM TEST_EVENT\n"
      "WHERE GUID = :GUID\n"
      "AND EVENT_TIMESTAMP > :START_DATE\n"
      "AND EVENT_TIMESTAMP <= :END_DATE\n"
      "ORDER BY EVENT_TIMESTAMP, rowid");
  st.Bind("GUID", guid).Bind("START_DATE", window.after).Bind("END_DATE", window.upTo);
  std::vector<ChartEvent> events;
  while (st.Step()) events.push_back({st.Double(0), st.Int(1), st.Int(2)});
  return events;
}

}  // namespace orl
