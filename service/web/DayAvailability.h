#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orl {

class TDBServer;

// Each test's availability over the last 24 hours, read from its status events (TEST_EVENT) and kept
// until the test has run again or the kept figure is older than maxAge, so a build of "/status.json"
// reads the table only for the tests that ran since. Any thread.
class DayAvailability {
 public:
  explicit DayAvailability(double maxAgeDays = 5.0 / 1440) : maxAge_(maxAgeDays) {}

  // The percent of the day before now (local date-times) the test was available, counted from the later
  // of now - 1 day and monitoringStarted. Nothing for a test that has not run (lastTested 0) and when the
  // table cannot be read (the next call tries again).
  std::optional<double> Percent(TDBServer& engine, const std::string& guid, double lastTested,
                                double monitoringStarted, double now);

  // Forgets the figures of tests not asked for since the previous call (after a full build).
  void ForgetUnused();

 private:
  struct Kept {
    double lastTested = 0;
    double computedAt = 0;
    std::optional<double> percent;
    bool used = false;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;
  double maxAge_;
};

}  // namespace orl
