#include "service/engine/TestScheduler.h"

#include <cmath>
#include <cstdint>

#include "common/Clock.h"
#include "service/engine/SkippedRuns.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/engine/WorkerPool.h"

namespace orl {

namespace {

// Milliseconds from origin to t, on the millisecond grid so that a time stamp stored as
// 09:59:59.9999999 still counts as 10:00:00.
std::int64_t MillisecondsSince(double origin, double t) { return std::llround((t - origin) * 86400000.0); }

}  // namespace

bool TestScheduler::IsDue(bool active, std::int64_t intervalSeconds, double monitoringStarted, double lastTested,
                          double now) {
  // An interval of 0 has no grid at all: such a test is never due (the editor refuses it).
  if (!active || intervalSeconds == 0) return false;
  if (monitoringStarted == 0) return true;
  // Whole seconds, the fraction cut off towards zero.
  const std::int64_t elapsed = MillisecondsSince(monitoringStarted, now) / 1000;
  if (elapsed % intervalSeconds != 0) return false;
  // The due point is MONITORING_STARTED + elapsed seconds; a run that started at or after it served it.
  if (lastTested != 0 && MillisecondsSince(monitoringStarted, lastTested) >= elapsed * 1000) return false;
  return true;
}

bool TestScheduler::SuppressActionsFor(const std::string& dependantGuid) const {
  if (dependantGuid.empty()) return false;
  const auto dependency = list_.FindLast(dependantGuid);
  if (!dependency) return false;
  if (!dependency->Read([](const TestFields& t) { return t.ACTIVE; })) return true;
  return dependency->DependencyIsDown();
}

bool TestScheduler::Start(const std::shared_ptr<TServerConnection>& test, const std::string& guid,
                          const std::string& dependantGuid, const TSettings& settings) {
  auto worker = pool_.AcquireWorker(guid);
  if (!worker) return false;
  worker->HandOver(test, SuppressActionsFor(dependantGuid), settings);
  return true;
}

void TestScheduler::RunScheduler(const TSettings& settings) {
  if (!settings.ServiceStatus) return;
  const auto records = list_.Snapshot();
  double now = clock_.Now();
  // The next pass is due a second later; waiting for a worker beyond that only delays other tests.
  const auto waitUntil = std::chrono::steady_clock::now() + fullPoolLimit_;
  for (const auto& record : records) {
    bool folder = false, due = false;
    record->Read([&](const TestFields& t) {
      folder = t.IsFolder();
      if (!folder) due = IsDue(t.ACTIVE, t.IntervalSeconds(), t.MONITORING_STARTED, t.LAST_TESTED, now);
    });
    if (folder || !due) continue;
    std::string guid, dependantGuid;
    record->Read([&](const TestFields& t) {
      guid = t.GUID;
      dependantGuid = t.DEPENDANT_GUID;
    });
    bool poolFull = false;
    if (auto worker = pool_.AcquireWorkerUntil(guid, waitUntil, poolFull))
      worker->HandOver(record, SuppressActionsFor(dependantGuid), settings);
    else if (poolFull && skipped_)
      skipped_->Add();  // no worker took it within its due second: this due point is lost
    if (pool_.Stopping()) return;
    now = clock_.Now();  // finding a worker may have waited
  }
}

void TestScheduler::CheckNow(const TSettings& settings, bool all, const std::string& guid) {
  if (!settings.ServiceStatus) return;
  std::vector<std::shared_ptr<TServerConnection>> records;
  if (!guid.empty()) records = list_.FindAll(guid);
  else if (all) records = list_.Snapshot();
  else return;
  for (const auto& record : records) {
    bool runnable = false;
    std::string testGuid, dependantGuid;
    record->Read([&](const TestFields& t) {
      runnable = !t.IsFolder() && t.ACTIVE;
      testGuid = t.GUID;
      dependantGuid = t.DEPENDANT_GUID;
    });
    if (!runnable) continue;
    Start(record, testGuid, dependantGuid, settings);
    if (pool_.Stopping()) return;
  }
}

}  // namespace orl
