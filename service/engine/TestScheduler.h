#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "service/core/TSettings.h"

namespace orl {

class Clock;
class SkippedRuns;
class TServerConnection;
class TestList;
class WorkerPool;

// The scheduler of the check thread and the "run now" requests of the web interface: decides which
// tests are due and hands them to workers of the pool. Holds no state of its own between passes.
class TestScheduler {
 public:
  // list, pool, clock and skipped (when given) must outlive the scheduler. fullPoolLimit: how long
  // one pass waits in all for free workers of a full pool (a pass runs once a second).
  TestScheduler(TestList& list, WorkerPool& pool, const Clock& clock, SkippedRuns* skipped = nullptr,
                std::chrono::milliseconds fullPoolLimit = std::chrono::milliseconds(1000))
      : list_(list), pool_(pool), clock_(clock), skipped_(skipped), fullPoolLimit_(fullPoolLimit) {}

  // One pass over the records present at its start: every active test that is due gets a worker.
  // Nothing starts while monitoring is off (settings.ServiceStatus false) or once the pool stops.
  // While the pool is full the pass waits for a free worker, but only until fullPoolLimit after its
  // start: a due test that finds no worker by then is skipped for this due point and counted in
  // skipped. The check thread (not the main thread).
  void RunScheduler(const TSettings& settings);

  // With a non-empty guid runs every active test with that GUID now; with an empty guid and all set
  // runs every active test now; otherwise nothing. Folders, inactive tests and tests already running
  // are left out; nothing starts while monitoring is off. May wait while the pool is full. Any thread
  // but the main thread.
  void CheckNow(const TSettings& settings, bool all, const std::string& guid);

  // Whether a test is due at now: it is ACTIVE and either has never run (MONITORING_STARTED 0) or
  // the whole seconds since MONITORING_STARTED are an exact multiple of its interval (remainder of
  // truncating division) and it has not run yet for that due point: a LAST_TESTED at or after
  // MONITORING_STARTED + those seconds means this due point was served (a run starts a little after
  // the pass that handed it over, so the next pass may still fall into the same second). A test whose
  // interval is 0 is never due, not even before its first run (the editor refuses such intervals).
  // Pure.
  static bool IsDue(bool active, std::int64_t intervalSeconds, double monitoringStarted, double lastTested,
                    double now);

  // Whether the actions of a test depending on dependantGuid are silenced: false when no record has
  // that GUID, true when the last one with it is not ACTIVE, else its DependencyIsDown().
  bool SuppressActionsFor(const std::string& dependantGuid) const;

 private:
  // Acquires a worker for the test and hands it over; false when none came back.
  bool Start(const std::shared_ptr<TServerConnection>& test, const std::string& guid, const std::string& dependantGuid,
             const TSettings& settings);

  TestList& list_;
  WorkerPool& pool_;
  const Clock& clock_;
  SkippedRuns* const skipped_;
  const std::chrono::milliseconds fullPoolLimit_;
};

}  // namespace orl
