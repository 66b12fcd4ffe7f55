/*
 * Asks the user before an action that changes or deletes something. Each Confirm handler looks up
 * what the request is about, words the question and passes it to SendConfirmation, which fills the
 * template and repeats the request's parameters as hidden fields. The button then posts those same
 * values to the named action, so these handlers change nothing themselves. The two Show handlers
 * at the end ask nothing and redirect to a form page.
 */
#include "service/web/ConfirmPages.h"

#include <string>

#include "common/VTConstants.h"
#include "common/ServiceManager.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using Record = std::shared_ptr<TServerConnection>;

// 1234567 as "1,234,567".
std::string GroupedNumber(std::size_t value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three. For 1234567 that is at i =
    // 1 (6 left) and i = 4 (3 left); the test for i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The first record with that GUID that is a test (not a folder); null when none.
Record FindTest(PageContext& context, const std::string& guid) {
  // A request without the parameter arrives here as an empty string and counts as naming no test.
  if (guid.empty()) return nullptr;
  for (const Record& r : context.Tests().FindAll(guid))
    if (!r->Read([](const TestFields& t) { return t.IsFolder(); })) return r;
  return nullptr;
}

// The result is still plain text; callers put it into a question, which SendConfirmation inserts
// as text.
std::string Quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

}  // namespace

// The caller supplies the wording and the action's route. With offerButton false the same template
// becomes a plain notice without a form.
void SendConfirmation(PageContext& context, WebRequest& request, WebResponse& response, const Confirmation& c) {
  auto page = LoadPageTemplate(TemplateFile(context, "confirm.orl"), response);
  if (!page) return;
  Html hidden;
  // The action sees the request as it was first made: a selecteditem or GUID in the address comes
  // back in the post. Names and values come from the client, so both are escaped for the
  // attribute.
  for (const auto& [name, value] : request.Parameters())
    hidden += "<input type=\"hidden\" name=\"" + Html::Escape(name) + "\" value=\"" + Html::Escape(value) + "\">\r\n";
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTagText(*page, "<%TITLE%>", c.title);
  ReplaceTagText(*page, "<%TITLE%>", c.title);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  ReplaceTagText(*page, "<%QUESTION%>", c.question);
  ReplaceTagText(*page, "<%NOTE%>", c.note);
  ReplaceTagText(*page, "<%ACTION%>", c.action);
  ReplaceTag(*page, "<%HIDDEN_FIELDS%>", c.offerButton ? hidden : Html());
  ReplaceTagText(*page, "<%BUTTON%>", c.button);
  if (!c.offerButton) {
    // A report, not a question: no form to send.
    std::string text = page->Text();
    const std::size_t from = text.find("<form name=\"confirmform\"");
    // When no form was found, the missing position is handed on, so the one test below covers both
    // a missing start and a missing end.
    const std::size_t to = from == std::string::npos ? from : text.find("</form>", from);
    // The 7 is the length of "</form>", so the closing tag goes too: a form from 100 whose end tag
    // starts at 250 loses 157 characters.
    if (to != std::string::npos) text.erase(from, to + 7 - from);
    *page = PageText::FromRaw(text);
  }
  FinishPage(request, response, *page);
}


void ConfirmToggleService(PageContext& context, WebRequest& request, WebResponse& response) {
  // The wording follows the state at this moment, while both questions lead to the same toggle
  // route.
  if (context.MonitoringOn())
    SendConfirmation(context, request, response,
                     {"Turn Off Monitoring", "Turn off monitoring?",
                      "No test runs and no notification is sent until monitoring is turned on again.",
                      "Turn Off Monitoring", "toggleservice"});
  else
    SendConfirmation(context, request, response,
                     {"Turn On Monitoring", "Turn on monitoring?",
                      "Every active test runs at once and then on its schedule.", "Turn On Monitoring",
                      "toggleservice"});
}

void ConfirmToggleConnection(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  // An empty GUID is treated as unknown without searching the list.
  const Record record = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  if (!record) {
    SendNotFound(response);
    return;
  }
  // One copy supplies both ACTIVE and NAME, so the question and the name come from the same
  // moment.
  const TestFields t = record->Get();
  if (t.ACTIVE)
    SendConfirmation(context, request, response,
                     {"Disable Test", "Disable the test " + Quoted(t.NAME) + "?",
                      "It is not run and sends no notification until it is enabled again; its history is kept.",
                      "Disable Test", "toggleconnection"});
  else
    SendConfirmation(context, request, response,
                     {"Enable Test", "Enable the test " + Quoted(t.NAME) + "?",
                      "It runs at once and then on its schedule.", "Enable Test", "toggleconnection"});
}

void ConfirmClearChartData(PageContext& context, WebRequest& request, WebResponse& response) {
  // A folder's GUID finds nothing here, so the question is asked just for a test that can have
  // measured values.
  const Record record = FindTest(context, request.Param("selecteditem"));
  if (!record) {
    SendNotFound(response);
    return;
  }
  SendConfirmation(context, request, response,
                   {"Clear Test Data",
                    "Delete all measured values and history of the test " + Quoted(record->Get().NAME) +
                        "? This cannot be undone.",
                    "Its counters start again from zero; the test itself and its notifications stay.",
                    "Delete Data", "clearchartdata"});
}

void ConfirmClearAllChartData(PageContext& context, WebRequest& request, WebResponse& response) {
  // Folders are left out, so the number in the question is the number of tests whose data would
  // go.
  std::size_t tests = 0;
  for (const Record& r : context.Tests().Snapshot())
    if (!r->Read([](const TestFields& t) { return t.IsFolder(); })) ++tests;
  // Two addresses share this page, and the button must post to the one that was asked for; any
  // path other than "/cleareverything" gets "clearallchartdata".
  const std::string action = request.LowerPath() == "/cleareverything" ? "cleareverything" : "clearallchartdata";
  // The count reads "1 test", "0 tests" or "1,234 tests".
  SendConfirmation(context, request, response,
                   {"Clear All Data",
                    "Delete all measured values and history of " + GroupedNumber(tests) +
                        (tests == 1 ? " test" : " tests") + "? This cannot be undone.",
                    "Every counter starts again from zero; the tests themselves and their notifications stay.",
                    "Delete All Data", action});
}

void ConfirmCopyTest(PageContext& context, WebRequest& request, WebResponse& response) {
  const Record record = FindTest(context, request.Param("selecteditem"));
  if (!record) {
    SendNotFound(response);
    return;
  }
  const std::string name = Quoted(record->Get().NAME);
  // The rfind from position 0 tests for a prefix, so the path may go on after "/copylotsatests"
  // and still ask about several copies.
  if (request.LowerPath().rfind("/copylotsatests", 0) == 0) {
    // The count is shown as it was typed, without being read as a number, and a missing one is
    // shown as 0. The post receives the original parameter through the hidden fields, not this
    // text.
    const std::string count = request.Param("count");
    SendConfirmation(context, request, response,
                     {"Copy Test", "Make " + (count.empty() ? std::string("0") : count) + " copies of the test " + name + "?",
                      "Each copy is a new test with the same settings and notifications.", "Make Copies",
                      "copylotsatests"});
    return;
  }
  // For a single copy just the wording and the route differ; selecteditem travels in the hidden
  // fields in the same way.
  SendConfirmation(context, request, response,
                   {"Copy Test", "Copy the test " + name + "?",
                    "The copy is a new test with the same settings and notifications.", "Copy Test", "copytest"});
}

void ShowSettingsForm(PageContext&, WebRequest& request, WebResponse& response) {
  RedirectPage(request, response, "settings");
}

void ShowFolderForm(PageContext&, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  // The GUID is encoded because it becomes part of a new address; without one the redirect goes to
  // the folder page with no query.
  RedirectPage(request, response, guid.empty() ? std::string("folder") : "folder?GUID=" + UrlQueryValue(guid));
}

}  // namespace orl
