#pragma once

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

}  // namespace orl
