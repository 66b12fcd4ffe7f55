#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/web/MetricsSnapshot.h"
#include "service/web/MetricsText.h"

namespace orl {

class RunFigures;
class TServerConnection;
class TestList;

// Keeps each test's rendered lines of "/metrics" while the test stays as it was, so a scrape renders
// only the tests that changed since the last one and otherwise copies bytes.
//
// Why this key: a test's figures change with every run (state, time, counters, value), so a cache of
// the whole answer would be stale after any run, and one kept for a fixed time would show old
// figures to a scraper that polls faster. Instead every scrape reads each record under its own short
// lock and compares what the lines are made of (GUID, name, folder, kind, ACTIVE, state, LAST_TESTED,
// the totals, RESULT_VALUE, the last measured value, monitoring on or off) with what the kept lines
// were made of. Nothing is ever served stale: an unchanged test costs a comparison and a copy of its
// lines; a changed one is rendered anew (the date conversion of LAST_TESTED, the escaping of its
// labels, the number formatting). The service-wide figures are cheap and read fresh every time.
// Any thread; scrapes are served one at a time.
class MetricsCache {
 public:
  // The whole answer: the tests of list in list order (folders left out; a GUID listed twice is
  // shown once, by its first record), with the last measured values of runs (may be null), followed
  // by the service-wide figures of service (its tests are not read).
  // inMaintenance (may be empty: none) tells whether the test with a GUID is inside a maintenance window.
  std::string Text(const TestList& list, const RunFigures* runs, const MetricsSnapshot& service,
                   const std::function<bool(const std::string& guid)>& inMaintenance = {});

  // Tests kept now (tests of benchmarks and tests).
  std::size_t Kept();

 private:
  // What a test's lines are made of, as read from its record.
  struct Source {
    std::string guid, name, parentGuid;
    int kind = 0;
    bool active = false;
    int state = 0;
    double lastTested = 0;
    int total = 0, successful = 0;
    double resultValue = 0;
    std::optional<double> measured;
    bool maintenance = false;
  };
  struct Entry {
    std::weak_ptr<TServerConnection> owner;
    Source source;
    std::string folder;
    bool monitoringOn = false;
    bool rendered = false;
    std::uint64_t seen = 0;
    TestMetricLines lines;
  };

  // What the lines of an entry show. Needs mu_ held.
  MetricsSnapshot::Test ToTest(const Entry& entry);
  // Seconds since the Unix epoch of a local date-time, with its milliseconds. Needs mu_ held.
  double UnixSeconds(double dateTime);

  std::mutex mu_;
  std::unordered_map<const TServerConnection*, Entry> entries_;
  std::uint64_t generation_ = 0;
  std::int64_t hourKey_ = -1;  // the local hour whose start UnixSeconds converted last
  double hourStart_ = 0;
};

}  // namespace orl
