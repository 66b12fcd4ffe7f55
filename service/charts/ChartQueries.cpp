/*
 * Selects one test's rows inside a chart window from TEST_DATA or TEST_EVENT and passes them to a
 * callback as they are stepped. Both visitors connect, prepare, bind and step in the same way, and
 * share one builder for the tail of the statement. The two readers are thin wrappers that run a
 * visitor oldest first without a limit and collect what it hands over.
 */
#include "service/charts/ChartQueries.h"

#include <limits>

#include "common/TDBClient.h"

namespace orl {
namespace {

// " ORDER BY … [DESC] [LIMIT n]" of a visit; the limit is a number the service chooses, never text
// from a request.
std::string OrderAndLimit(const char* column, RowOrder order, std::size_t limit, bool byRowid) {
  // The column name is pasted into the SQL because a bound parameter cannot name a column, so pass
  // only literals here.
  const char* direction = order == RowOrder::kNewestFirst ? " DESC" : "";
  std::string sql = std::string("ORDER BY ") + column + direction;
  // Events can share a timestamp; rowid in the same direction breaks the tie, making newest first
  // the exact reverse of oldest first.
  if (byRowid) sql += std::string(", rowid") + direction;
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  return sql;
}

}  // namespace

std::size_t VisitTestValues(TDBServer& engine, const std::string& guid, const ChartWindow& window, RowOrder order,
                            std::size_t limit, const std::function<void(const ChartPoint&)>& visit) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(
      "SELECT DATA_TIMESTAMP, VALUE\n"
      "FROM TEST_DATA\n"
      "WHERE GUID = :GUID\n"
      "AND DATA_TIMESTAMP > :START_DATE\n"
      "AND DATA_TIMESTAMP <= :END_DATE\n" +
      OrderAndLimit("DATA_TIMESTAMP", order, limit, false));
  st.Bind("GUID", guid).Bind("START_DATE", window.after).Bind("END_DATE", window.upTo);
  std::size_t count = 0;
  // A failed run has no value (NULL): it stays a failure, never a value of 0.
  while (st.Step()) {
    // NaN compares unequal even to itself, so a visitor has to detect failed runs with std::isnan.
    visit({st.Double(0), st.IsNull(1) ? std::numeric_limits<double>::quiet_NaN() : st.Double(1)});
    ++count;
  }
  return count;
}

std::size_t VisitTestEvents(TDBServer& engine, const std::string& guid, const ChartWindow& window, RowOrder order,
                            std::size_t limit, const std::function<void(const TestEventRow&)>& visit) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(
      "SELECT EVENT_TIMESTAMP, STATUS, PREVIOUS_STATUS, LAST_ERROR\n"
      "FROM TEST_EVENT\n"
      "WHERE GUID = :GUID\n"
      "AND EVENT_TIMESTAMP > :START_DATE\n"
      "AND EVENT_TIMESTAMP <= :END_DATE\n" +
      OrderAndLimit("EVENT_TIMESTAMP", order, limit, true));
  st.Bind("GUID", guid).Bind("START_DATE", window.after).Bind("END_DATE", window.upTo);
  std::size_t count = 0;
  // One row object serves the whole loop, with every field reassigned on each pass. A visitor that
  // keeps a row must copy it, not its address.
  TestEventRow row;
  while (st.Step()) {
    row.time = st.Double(0);
    row.status = st.Int(1);
    row.previousStatus = st.Int(2);
    row.detail = st.IsNull(3) ? std::string() : st.Text(3);
    visit(row);
    ++count;
  }
  return count;
}

std::vector<ChartPoint> ReadChartValues(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  std::vector<ChartPoint> points;
  VisitTestValues(engine, guid, window, RowOrder::kOldestFirst, 0,
                  [&points](const ChartPoint& p) { points.push_back(p); });
  return points;
}

std::vector<ChartEvent> ReadChartEvents(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  std::vector<ChartEvent> events;
  VisitTestEvents(engine, guid, window, RowOrder::kOldestFirst, 0, [&events](const TestEventRow& e) {
    events.push_back({e.time, e.status, e.previousStatus});
  });
  return events;
}

}  // namespace orl
