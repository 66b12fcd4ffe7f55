#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/VTConstants.h"
#include "service/http/HttpStatusCounts.h"
#include "service/platform/ProcessFigures.h"

namespace orl {

// Everything "/metrics" shows, as plain data: the tests (folders left out) and the service-wide
// figures. The page gathers it; BuildMetricsText (MetricsText.h) writes it out.
struct MetricsSnapshot {
  // One test as its record stands.
  struct Test {
    std::string guid;
    std::string name;
    std::string folder;             // the name of the folder it is in; empty at top level
    int kind = 0;                   // COMM_TYPE
    bool active = false;            // ACTIVE: not switched off
    int state = 0;                  // 0 available, 1 notification pending, 2 unavailable (GetConnectionStatus)
    double lastRunSeconds = 0;      // the last run (LAST_TESTED) in seconds since the Unix epoch; 0: never run
    std::optional<double> value;    // the last measured value (NaN: a failed timed run); nothing: none
    std::uint64_t runs = 0;         // TOTAL_TESTS
    std::uint64_t failures = 0;     // TOTAL_TESTS - TOTAL_SUCCESSFUL_TESTS
    bool maintenance = false;       // inside a maintenance window now
  };

  bool monitoringOn = true;
  std::vector<Test> tests;
  std::array<std::uint64_t, kTestKindCount> runsByKind{};  // runs applied since the start, by kind
  std::uint64_t skippedRuns = 0;                            // due runs that found no free worker
  std::size_t workers = 0;                                  // worker pool size
  std::size_t busyWorkers = 0;
  std::size_t mainQueueLength = 0;                          // operations waiting for the main thread
  HttpStatusCounts::Totals answers{};                      // web answers by status class (1xx..5xx)
  std::optional<ProcessFigures> process;                   // nothing: left out
};

}  // namespace orl
