#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "service/charts/ChartSeries.h"

// The rows the charts read: a test's measured values and its status events within a chart window.
// Each call opens its own short-lived connection. Any thread.
namespace orl {

class TDBServer;

// TEST_DATA rows of the test with window.after < DATA_TIMESTAMP <= window.upTo, in time order, as
// (timestamp, value). Throws DatabaseError when the table cannot be read.
std::vector<ChartPoint> ReadChartValues(TDBServer& engine, const std::string& guid, const ChartWindow& window);

// TEST_EVENT rows of the test with window.after < EVENT_TIMESTAMP <= window.upTo, in time order.
// Throws DatabaseError when the table cannot be read.
std::vector<ChartEvent> ReadChartEvents(TDBServer& engine, const std::string& guid, const ChartWindow& window);

// One TEST_EVENT row as the detail report lists it.
struct TestEventRow {
  double time = 0;
  int status = 0;
  int previousStatus = 0;
  std::string detail;  // LAST_ERROR of the event, empty when null
};

// Which end of the window a visit starts at.
enum class RowOrder { kOldestFirst, kNewestFirst };

// Calls visit for each TEST_DATA row of the test in the window (as ReadChartValues selects them) in
// that order, at most limit rows (0: no limit), one row at a time, so memory stays bounded whatever
// the table holds. Returns the number of rows visited. Throws DatabaseError when the table cannot be
// read (and whatever visit throws).
std::size_t VisitTestValues(TDBServer& engine, const std::string& guid, const ChartWindow& window, RowOrder order,
                            std::size_t limit, const std::function<void(const ChartPoint&)>& visit);

// The same for the TEST_EVENT rows of the test, with each event's detail text.
std::size_t VisitTestEvents(TDBServer& engine, const std::string& guid, const ChartWindow& window, RowOrder order,
                            std::size_t limit, const std::function<void(const TestEventRow&)>& visit);

}  // namespace orl
