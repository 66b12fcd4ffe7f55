/*
 * Gathers the service-wide figures from the context into a snapshot and lets the shared cache add
 * the tests' lines. The snapshot's own test list stays empty, because the cache reads the tests
 * from the context's list.
 */
#include "service/web/MetricsPage.h"

#include "service/engine/RunFigures.h"
#include "service/engine/SkippedRuns.h"
#include "service/web/MaintenancePages.h"
#include "service/web/MetricsCache.h"
#include "service/web/MetricsText.h"
#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {

std::string CurrentMetricsText(PageContext& context) {
  MetricsSnapshot service;
  service.monitoringOn = context.MonitoringOn();
  if (const RunFigures* runs = context.Runs()) service.runsByKind = runs->RunsByKind();
  service.skippedRuns = context.SkippedDueRuns().Total();
  // Both counts come from one worker snapshot, so busyWorkers cannot exceed workers.
  for (const WorkerInfo& worker : context.WorkerSnapshot()) {
    ++service.workers;
    if (worker.Busy) ++service.busyWorkers;
  }
  service.mainQueueLength = context.MainQueueLength();
  service.answers = context.HttpAnswerCounts();
  service.process = context.ProcessFiguresNow();
  // Static, so the rendered lines outlive the request; its initialization is thread-safe.
  static MetricsCache cache;
  return cache.Text(context.Tests(), context.Runs(), service,
                    [&context](const std::string& guid) { return InMaintenance(context, guid); });
}

void MetricsPage(PageContext& context, WebRequest&, WebResponse& response) {
  response.SetContentType(kMetricsContentType);
  response.SetContentText(CurrentMetricsText(context));
}

}  // namespace orl
