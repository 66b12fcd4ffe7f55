/*
 * Carries out the short actions behind the web routes: switching monitoring or a test, running
 * tests, clearing results, showing thread details and sending the client. The handlers reach the
 * settings, the tests and the worker threads through PageContext. Switching changes the state
 * first, then records a status event with the new and the previous state, and asks for a run when
 * something was turned on. Most handlers that change something end with a redirect to the main
 * page; ClearEverything answers with a bare 200.
 */
#include "service/web/DispatcherOperations.h"

#include <mutex>

#include "common/Clock.h"
#include "service/core/TServerConnection.h"
#include "service/http/HttpSession.h"
#include "service/engine/SkippedRuns.h"
#include "service/engine/TUtilityThread.h"
#include "service/engine/TestList.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr int kNotMonitoring = 3;

// Changes the record in memory and then stores it, so the reset figures are also the ones in the
// database.
void ResetStatistics(TServerConnection& record, double now) {
  record.Update([now](TestFields& t) { t.ResetStatistics(now); });
  record.SaveToDB();
}

// A thread that does not exist gives empty text, so the page can be built while a utility thread
// is absent.
Html ThreadText(TUtilityThread* thread, bool state) {
  if (!thread) return {};
  return Html::Escape(state ? thread->State() : thread->Message());
}

}  // namespace

void ToggleService(PageContext& context, WebRequest& request, WebResponse& response) {
  bool nowOn = false;
  // The flag is inverted inside the callback, on the settings being changed, and the outcome is
  // carried out in nowOn. The rest of the function relies on that value and does not read the
  // settings again.
  context.ChangeSettings([&nowOn](TSettings& s) {
    s.ServiceStatus = !s.ServiceStatus;
    nowOn = s.ServiceStatus;
  });
  const double now = context.GetClock().Now();
  for (const auto& record : context.Tests().Snapshot()) {
    // The first argument of AddStatusEvent is the new state and the second the previous one.
    // Starting therefore goes from kNotMonitoring to the test's state, and stopping goes the other
    // way round.
    const int state = record->GetConnectionStatus();
    if (nowOn) record->AddStatusEvent(state, kNotMonitoring, now, "Monitoring started.");
    else record->AddStatusEvent(kNotMonitoring, state, now, "Monitoring stopped.");
  }
  if (nowOn) context.CheckNow(true, "");
  RedirectPage(request, response, "main");
}

void SwitchTest(PageContext& context, const std::shared_ptr<TServerConnection>& record, bool active) {
  // The state must be read before the update, because the "Test disabled." event needs the state
  // the test had while it was still active.
  const int before = record->GetConnectionStatus();
  // Comparison and assignment share one Update call, and its result tells whether anything
  // changed. A test already in the wanted state gets no event, no store and no run.
  const bool changed = record->Update([active](TestFields& t) {
    if (t.ACTIVE == active) return false;
    t.ACTIVE = active;
    return true;
  });
  if (!changed) return;
  const double now = context.GetClock().Now();
  // The state is read again here, since the one taken before the update belongs to the disabled
  // test.
  if (active) record->AddStatusEvent(record->GetConnectionStatus(), kNotMonitoring, now, "Test enabled.");
  else record->AddStatusEvent(kNotMonitoring, before, now, "Test disabled.");
  record->SaveToDB();
  if (active) context.CheckNow(false, record->GUID());
}

void ToggleConnection(PageContext& context, WebRequest& request, WebResponse& response) {
  const auto record = context.Tests().FindLast(request.Param("GUID"));
  if (!record) {
    SendUnknownTestPage(response);
    return;
  }
  SwitchTest(context, record, !record->Read([](const TestFields& t) { return t.ACTIVE; }));
  // The fields are fetched after the switch; the parent's GUID opens the folder that holds the
  // test, and both GUIDs are encoded for the query string.
  const TestFields t = record->Get();
  RedirectPage(request, response,
               "main?topitem=" + UrlQueryValue(t.PARENT_GUID) + "&selecteditem=" + UrlQueryValue(t.GUID));
}

void CheckNowOperation(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  // The first argument selects all tests, the second names a single one. An empty parameter thus
  // gives (true, ""), the same call CheckAllNow makes.
  context.CheckNow(guid.empty(), guid);
  RedirectPage(request, response, "main");
}

void CheckAllNow(PageContext& context, WebRequest& request, WebResponse& response) {
  context.CheckNow(true, "");
  RedirectPage(request, response, "main");
}

void ClearEverything(PageContext& context, WebRequest&, WebResponse& response) {
  // This clears the stored history alone; the statistics in the records stay as they are, unlike
  // in ClearAllChartData.
  context.ClearAllHistory();
  response.SetStatus(200);
}

void ClearChartData(PageContext& context, WebRequest& request, WebResponse& response) {
  const auto found = context.Tests().FindAll(request.Param("selecteditem"));
  if (found.empty()) {
    SendUnknownTestPage(response);
    return;
  }
  const auto& record = found.front();
  // The statistics are kept in the record apart from the stored rows, so both have to be cleared;
  // otherwise old totals would remain beside an empty history.
  ResetStatistics(*record, context.GetClock().Now());
  record->ClearDataFromDB();
  RedirectPage(request, response, "main");
}

void ClearAllChartData(PageContext& context, WebRequest& request, WebResponse& response) {
  const double now = context.GetClock().Now();
  // Each record is reset and stored one by one with the same time, then the history is emptied in
  // a single call.
  for (const auto& record : context.Tests().Snapshot()) ResetStatistics(*record, now);
  context.ClearAllHistory();
  RedirectPage(request, response, "main");
}

Html ThreadInfoText(PageContext& context) {
  // One snapshot feeds both the counts and the list below, so they agree with each other. With 10
  // workers of which 7 are idle, the page shows 3 checking connections.
  const std::vector<WorkerInfo> workers = context.WorkerSnapshot();
  std::size_t idle = 0;
  for (const auto& w : workers)
    if (w.Idle) ++idle;
  Html text = "<html><body>Thread count: " + Html::Number(static_cast<long long>(workers.size())) +
              "<BR>Idle threads: " + Html::Number(static_cast<long long>(idle)) +
              "<BR>Checking connections: " + Html::Number(static_cast<long long>(workers.size() - idle));
  // Due runs that found no free worker: an overloaded service says so instead of dropping them unseen.
  const SkippedRuns& skipped = context.SkippedDueRuns();
  text += "<BR>Due runs skipped (no free worker) since start: " + Html::Number(static_cast<long long>(skipped.Total())) +
          "<BR>Due runs skipped in the last minute: " + Html::Number(static_cast<long long>(skipped.LastMinute()));
  // The flag passed to ThreadText picks the thread's state when true and its message when false.
  text += "<BR>Sweeper thread state: " + ThreadText(context.SweeperThread(), true) +
          "<BR>Sweeper thread message: " + ThreadText(context.SweeperThread(), false) +
          "<BR>Check thread: " + ThreadText(context.CheckThread(), true) +
          "<BR>Check thread last error: " + ThreadText(context.CheckThread(), false) +
          "<BR>Backup thread state: " + ThreadText(context.BackupThread(), true) +
          "<BR>Backup thread message: " + ThreadText(context.BackupThread(), false);
  text += "<BR><HR>";
  // A worker's last message is the detail text of its last run (with its search link) followed by
  // the lines of its actions: shown like a stored detail text on every other page.
  for (std::size_t i = 0; i < workers.size(); ++i)
    text += "<BR>Thread number " + Html::Number(static_cast<long long>(i)) + " last error: " +
            LastErrorHtml(workers[i].LastMessage);
  text += "<BR><HR>";
  const auto records = context.Tests().Snapshot();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The error text is copied out in the Read callback, and the HTML is built from that copy
    // afterwards.
    const std::string lastError = records[i]->Read([](const TestFields& t) { return t.LAST_ERROR; });
    text += "<BR>Test " + Html::Number(static_cast<long long>(i)) + " last error: " + LastErrorHtml(lastError);
  }
  text += "</body></html>";
  return text;
}

void ThreadInfo(PageContext& context, WebRequest& request, WebResponse& response) {
  HttpSession& session = request.Session();
  // The session's lock is held until the text is set, so another request that takes the same lock
  // waits for this page.
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText(ThreadInfoText(context).Str());
}

void SendClientDownload(PageContext& context, WebRequest& request, WebResponse& response) {
  // The path is a constant: nothing in the request chooses which file is looked up.
  const ResolvedFile file = ResolveInsideFolder(context.TemplateFolder(), "/downloads/orlclient.exe", false);
  switch (file.result) {
    // A path resolved outside the folder gets the same answer as a missing file.
    case FileLookup::kOutside:
    case FileLookup::kMissing: SendNotFound(response); return;
    case FileLookup::kFound:
      SendFoundFile(request, response, file, "application/octet-stream");
      response.AddHeader("Content-Disposition", "attachment; filename=\"orlclient_amd64.deb\"");
      return;
  }
}

}  // namespace orl
