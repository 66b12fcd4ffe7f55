/*
 * Shows the maintenance windows of one test or folder, adds and deletes them, and tells callers
 * whether a GUID is in maintenance now. The listed windows are read from the database store, while
 * the current state comes from the context's calendar. A successful change therefore goes to the
 * store first, then reloads the calendar, then redirects to the page. A failed change sets an
 * error status and sends the same page with the reason.
 */
#include "service/web/MaintenancePages.h"

#include <exception>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/UrlEncoding.h"
#include "service/core/MaintenanceWindowStore.h"
#include "service/core/TServerConnection.h"
#include "service/engine/MaintenanceCalendar.h"
#include "service/engine/TestList.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/MaintenanceForm.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// The owner's GUID goes into each row's form because the POST handler first looks up the record by
// GUID and then deletes DELETE_WINDOW within that owner. Stored texts pass through Html::Escape,
// since a NOTE such as "a<b" would otherwise be read as markup.
Html WindowRows(const std::vector<MaintenanceWindow>& windows, const std::string& owner) {
  if (windows.empty())
    return HtmlLiteral("<tr><td colspan=\"4\" id=\"no-windows\">No maintenance window.</td></tr>\r\n");
  Html rows;
  for (const auto& w : windows) {
    rows += HtmlLiteral("<tr class=\"maintenance-window\" data-guid=\"") + Html::Escape(w.GUID) +
            HtmlLiteral("\"><td>") +
            (w.KIND == MaintenanceWindow::kWeekly ? HtmlLiteral("weekly") : HtmlLiteral("one-off")) +
            HtmlLiteral("</td><td>") + Html::Escape(MaintenanceWindowText(w)) + HtmlLiteral("</td><td>") +
            Html::Escape(w.NOTE) +
            HtmlLiteral("</td><td><form method=\"post\" action=\"maintenance\" style=\"margin:0\">"
                        "<input type=\"hidden\" name=\"GUID\" value=\"") +
            Html::Escape(owner) + HtmlLiteral("\"><input type=\"hidden\" name=\"DELETE_WINDOW\" value=\"") +
            Html::Escape(w.GUID) +
            HtmlLiteral("\"><input type=\"submit\" class=\"button button-quiet\" value=\"Delete\"></form></td></tr>\r\n");
  }
  return rows;
}

// Sets no status itself: a caller that reports an error sets it beforehand and passes the reason
// as message.
void SendPage(PageContext& context, WebRequest& request, WebResponse& response, const TestFields& owner,
              const std::string& message) {
  auto page = LoadPageTemplate(TemplateFile(context, "maintenance.orl"), response);
  if (!page) return;
  std::vector<MaintenanceWindow> windows;
  std::string shownMessage = message;
  // When the store throws, windows stays empty and the read error takes the place of the caller's
  // message, so the page is still sent.
  try {
    windows = MaintenanceWindowStore(context.Database()).OfOwner(owner.GUID);
  } catch (const std::exception& e) {
    shownMessage = std::string("The windows cannot be read: ") + e.what();
  }
  std::string now = "Not in maintenance now.";
  // Without a calendar the default text stands.
  if (const MaintenanceCalendar* calendar = context.Maintenance()) {
    const MaintenanceState state = calendar->StateOf(owner.GUID, context.GetClock().Now());
    if (state.active) now = "In maintenance until " + FormatDateTime(state.until) + ".";
  }
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  ReplaceTagText(*page, "<%OWNER_KIND%>", owner.IsFolder() ? "folder" : "test");
  ReplaceTagText(*page, "<%NAME%>", owner.NAME);
  ReplaceTagText(*page, "<%GUID%>", owner.GUID);  // each tag is replaced once: one per form
  ReplaceTagText(*page, "<%GUID_WEEKLY%>", owner.GUID);
  ReplaceTagText(*page, "<%NOW%>", now);
  ReplaceTagText(*page, "<%MESSAGE%>", shownMessage);
  ReplaceTag(*page, "<%WINDOW_ROWS%>", WindowRows(windows, owner.GUID));
  FinishPage(request, response, *page);
}

// The page's form as the shared fields: the day checkboxes become DAYS.
std::string FormField(const WebRequest& request, const char* name) {
  if (std::string(name) != "DAYS") return request.Param(name);
  // Bit d stands for DAY_d. A browser leaves an unticked checkbox out of the POST, so an empty
  // value means the day is off. With DAY_0 and DAY_6 ticked the mask is 1 + 64 = 65; with none it
  // stays 0.
  int mask = 0;
  for (int d = 0; d < 7; ++d)
    if (!request.Param("DAY_" + std::to_string(d)).empty()) mask |= 1 << d;
  return MaintenanceDaysText(mask);
}

}  // namespace

bool InMaintenance(const PageContext& context, const std::string& guid) {
  const MaintenanceCalendar* calendar = context.Maintenance();
  return calendar && calendar->StateOf(guid, context.GetClock().Now()).active;
}

void ReloadMaintenance(PageContext& context) {
  if (MaintenanceCalendar* calendar = context.Maintenance()) calendar->Reload(context.Database());
}

void MaintenancePage(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  // An empty GUID is not looked up and gets the same answer as one that matches no record.
  const auto record = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  if (!record) {
    SendUnknownTestPage(response);
    return;
  }
  // One copy of the fields serves the whole request, so a change to the record meanwhile cannot
  // mix two states on the page.
  const TestFields owner = record->Get();
  const std::string back = "maintenance?GUID=" + UrlQueryValue(owner.GUID);
  // Deletion is tested first: a POST that carries both fields deletes and adds nothing.
  if (request.IsPost() && !request.Param("DELETE_WINDOW").empty()) {
    bool removed = false;
    try {
      removed = MaintenanceWindowStore(context.Database()).Remove(owner.GUID, request.Param("DELETE_WINDOW"));
    } catch (const std::exception& e) {
      response.SetStatus(500);
      SendPage(context, request, response, owner, std::string("The window cannot be deleted: ") + e.what());
      return;
    }
    if (!removed) {
      response.SetStatus(404);
      SendPage(context, request, response, owner, "There is no such window of this " +
                                                      std::string(owner.IsFolder() ? "folder." : "test."));
      return;
    }
    // The reload has to precede the redirect, so that the page the browser fetches next takes its
    // state from a calendar that knows the change. Redirecting also keeps a browser refresh from
    // sending the form again.
    ReloadMaintenance(context);
    RedirectPage(request, response, back);
    return;
  }
  if (request.IsPost() && !request.Param("ADD_WINDOW").empty()) {
    MaintenanceWindow window;
    std::string problem;
    // The callback lets the shared field reader ask for DAYS although the form sends checkboxes.
    // On failure nothing is stored, and problem is the text shown.
    if (!MaintenanceWindowFromFields([&](const char* name) { return FormField(request, name); }, owner.GUID, window,
                                     problem)) {
      response.SetStatus(400);
      SendPage(context, request, response, owner, problem);
      return;
    }
    try {
      MaintenanceWindowStore(context.Database()).Add(window);
    } catch (const std::exception& e) {
      response.SetStatus(500);
      SendPage(context, request, response, owner, std::string("The window cannot be stored: ") + e.what());
      return;
    }
    ReloadMaintenance(context);
    RedirectPage(request, response, back);
    return;
  }
  SendPage(context, request, response, owner, {});
}

}  // namespace orl
