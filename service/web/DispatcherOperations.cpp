#include "service/web/DispatcherOperations.h"

#include <mutex>

#include "service/http/HttpSession.h"
#include "service/engine/TVTKernel.h"
#include "service/web/HtmlText.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr int kNotMonitoring = 3;

void ResetStatistics(TServerConnection& record, double now) {
  record.Update([now](TestFields& t) { t.ResetStatistics(now); });
  record.SaveToDB();
}

std::string ThreadText(TUtilityThread* thread, bool state) {
  if (!thread) return {};
  if (!state && thread->Mode() == TUtilityThread::kSweeper) return thread->Message();  // markup of its own
  return HtmlText(state ? thread->State() : thread->Message());
}

}  // namespace

void ToggleService(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  bool nowOn = false;
  kernel.ChangeSettings([&nowOn](TSettings& s) {
    s.ServiceStatus = !s.ServiceStatus;
    nowOn = s.ServiceStatus;
  });
  const double now = kernel.GetClock().Now();
  for (const auto& record : kernel.Tests().Snapshot()) {
    const int state = record->GetConnectionStatus();
    if (nowOn) record->AddStatusEvent(state, kNotMonitoring, now, "Monitoring started.");
    else record->AddStatusEvent(kNotMonitoring, state, now, "Monitoring stopped.");
  }
  if (nowOn) kernel.CheckNow(true, "");
  RedirectPage(request, response, "main");
}

void ToggleConnection(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const auto record = kernel.Tests().FindLast(request.Param("GUID"));
  if (!record) return;
  const int before = record->GetConnectionStatus();
  const bool nowActive = record->Update([](TestFields& t) {
    t.ACTIVE = !t.ACTIVE;
    return t.ACTIVE;
  });
  const double now = kernel.GetClock().Now();
  if (nowActive) record->AddStatusEvent(record->GetConnectionStatus(), kNotMonitoring, now, "Test enabled.");
  else record->AddStatusEvent(kNotMonitoring, before, now, "Test disabled.");
  record->SaveToDB();
  const TestFields t = record->Get();
  if (nowActive) kernel.CheckNow(false, t.GUID);
  RedirectPage(request, response,
               "main?topitem=" + UrlQueryValue(t.PARENT_GUID) + "&selecteditem=" + UrlQueryValue(t.GUID));
}

void CheckNowOperation(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  kernel.CheckNow(guid.empty(), guid);
  RedirectPage(request, response, "main");
}

void CheckAllNow(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  kernel.CheckNow(true, "");
  RedirectPage(request, response, "main");
}

void ClearEverything(TVTKernel& kernel, WebRequest&, WebResponse& response) {
  kernel.ClearAllHistory();
  response.SetStatus(200);
}

void ClearChartData(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const auto found = kernel.Tests().FindAll(request.Param("selecteditem"));
  if (found.empty()) return;
  const auto& record = found.front();
  ResetStatistics(*record, kernel.GetClock().Now());
  record->ClearDataFromDB();
  RedirectPage(request, response, "main");
}

void ClearAllChartData(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const double now = kernel.GetClock().Now();
  for (const auto& record : kernel.Tests().Snapshot()) ResetStatistics(*record, now);
  kernel.ClearAllHistory();
  RedirectPage(request, response, "main");
}

std::string ThreadInfoText(TVTKernel& kernel) {
  const std::vector<WorkerInfo> workers = kernel.WorkerSnapshot();
  std::size_t idle = 0;
  for (const auto& w : workers)
    if (w.Idle) ++idle;
  std::string text = "<html><body>Thread count: " + std::to_string(workers.size()) +
                     "<BR>Idle threads: " + std::to_string(idle) +
                     "<BR>Checking connections: " + std::to_string(workers.size() - idle);
  // Due runs that found no free worker: an overloaded service says so instead of dropping them unseen.
  const SkippedRuns& skipped = kernel.SkippedDueRuns();
  text += "<BR>Due runs skipped (no free worker) since start: " + std::to_string(skipped.Total()) +
          "<BR>Due runs skipped in the last minute: " + std::to_string(skipped.LastMinute());
  text += "<BR>Sweeper thread state: " + ThreadText(kernel.SweeperThread(), true) +
          "<BR>Sweeper thread message: " + ThreadText(kernel.SweeperThread(), false) +
          "<BR>Check thread: " + ThreadText(kernel.CheckThread(), true) +
          "<BR>Check thread last error: " + ThreadText(kernel.CheckThread(), false) +
          "<BR>Backup thread state: " + ThreadText(kernel.BackupThread(), true) +
          "<BR>Backup thread message: " + ThreadText(kernel.BackupThread(), false);
  text += "<BR><HR>";
  // A worker's last message is the detail text of its last run (with its search link) followed by
  // the lines of its actions: shown like a stored detail text on every other page.
  for (std::size_t i = 0; i < workers.size(); ++i)
    text += "<BR>Thread number " + std::to_string(i) + " last error: " + LastErrorHtml(workers[i].LastMessage);
  text += "<BR><HR>";
  const auto records = kernel.Tests().Snapshot();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string lastError = records[i]->Read([](const TestFields& t) { return t.LAST_ERROR; });
    text += "<BR>Test " + std::to_string(i) + " last error: " + LastErrorHtml(lastError);
  }
  text += "</body></html>";
  return text;
}

void ThreadInfo(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  HttpSession& session = request.Session();
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText(ThreadInfoText(kernel));
}

void SendClientDownload(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const ResolvedFile file = ResolveInsideFolder(kernel.TemplateFolder(), "/downloads/orlclient.exe", false);
  switch (file.result) {
    case FileLookup::kOutside:
    case FileLookup::kMissing: SendNotFound(response); return;
    case FileLookup::kFound:
      SendFoundFile(request, response, file, "application/octet-stream");
      response.AddHeader("Content-Disposition", "attachment; filename=\"orlclient_amd64.deb\"");
      return;
  }
}

}  // namespace orl
