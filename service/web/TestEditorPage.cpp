#include "service/web/TestEditorPage.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBServer.h"
#include "common/TestKind.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/actions/Validation.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestList.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/ScopedLogOn.h"
#include "service/probes/ProbeRunner.h"
#include "service/web/FormNumber.h"
#include "service/web/HtmlText.h"
#include "service/web/MainPageParts.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/PasswordField.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr const char* kEditorMessage =
    "Enter the settings for your test in the fields below. Click the <b>Save Test</b> button to save your work. "
    "Click the <B>Run Test</b> button to see if you have your test configured correctly.";
// The outcome of Run Test: a met fail condition is a failure, told by icon and word as well as colour.
constexpr const char* kConditionNotMet =
    "<font size=1 color=\"Green\"><img src=\"images/sServerGood.gif\" width=\"16\" height=\"16\" alt=\"Pass\" "
    "title=\"Pass\"> <B>PASS</B> <B>Test performed properly.</b><BR><font color=\"olive\">The fail condition was "
    "not met.</font></font>";
constexpr const char* kConditionMet =
    "<font size=1 color=\"Red\"><img src=\"images/sServerBad.gif\" width=\"16\" height=\"16\" alt=\"Failure\" "
    "title=\"Failure\"> <B>FAILURE</B> <B>Test performed properly.</b> The fail condition was met.</font>";
constexpr const char* kRunFailed =
    "<font size=1 color=\"Red\"><B>Test failed.  Please check your settings and try again.</b></font>";

// The kinds the editor offers, in the order of its selection.
constexpr TestKind kOfferedKinds[] = {
    TestKind::kDiskSpace, TestKind::kDnsUdp, TestKind::kFtp,       TestKind::kHttp, TestKind::kServiceStatus,
    TestKind::kOracleTcp, TestKind::kPing,   TestKind::kPop3,      TestKind::kSqlServerTcp,
    TestKind::kSmtp,      TestKind::kTcp,    TestKind::kTelnet,    TestKind::kTerminalServicesTcp,
};

// A floating-point number with "." as the decimal mark; 0 when the text is not one.
double RealOrZero(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return 0;
  std::istringstream in(t);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail() || !in.eof()) return 0;
  return value;
}

bool HasParam(const WebRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.Parameters())
    if (Lower(key) == Lower(std::string(name))) return true;
  return false;
}

Html Option(const std::string& value, const std::string& text, bool selected) {
  return "<option value=\"" + Html::Escape(value) + "\"" + (selected ? Html(" selected") : Html()) + ">" +
         Html::Escape(text) + "</option>\r\n";
}

Html KindOptions(int commType) {
  Html out;
  for (TestKind kind : kOfferedKinds) {
    const int code = StoredValue(kind);
    out += Option(std::to_string(code), TestKindName(code), code == commType);
  }
  return out;
}

Html FailConditionOptions(int commType, int failcon) {
  Html out;
  const auto& captions = FailConditionCaptions(commType);
  for (std::size_t i = 0; i < captions.size(); ++i)
    out += Option(std::to_string(i), captions[i], static_cast<int>(i) == failcon);
  return out;
}

Html IntervalSecondsOptions(int seconds) {
  Html out;
  for (int s : {0, 15, 30, 45}) out += Option(std::to_string(s), std::to_string(s), s == seconds);
  return out;
}

Html FolderOptions(const std::vector<TestList::Ptr>& records, const std::string& parent) {
  Html out = Option("", "-no folder-", parent.empty());
  for (const auto& r : records) {
    const TestFields f = r->Get();
    if (f.IsFolder()) out += Option(f.GUID, f.NAME, !parent.empty() && f.GUID == parent);
  }
  return out;
}

Html DependencyOptions(const std::vector<TestList::Ptr>& records, const std::string& self,
                       const std::string& dependant) {
  Html out = Option("", "-no intermediate-", dependant.empty());
  for (const auto& r : records) {
    const TestFields f = r->Get();
    if (f.IsFolder() || (!self.empty() && f.GUID == self)) continue;
    out += Option(f.GUID, f.NAME, !dependant.empty() && f.GUID == dependant);
  }
  return out;
}

// One of the two action tables: failure (condition true) or success actions of the test.
Html ActionTable(const std::vector<std::shared_ptr<TTestAction>>& actions, bool failure) {
  const Html cls = failure ? Html("failaction") : Html("successaction");
  const Html title = failure ? Html("actions on fail") : Html("actions on success");
  const Html button = failure ? Html("<INPUT border=0 src=\"images/newfailaction.gif\" name=\"NEW_FAIL_ACTION\" "
                                     "value=\"NEW_FAIL_ACTION\" type=image alt=\"New action on fail\">")
                              : Html("<INPUT border=0 src=\"images/newsuccessaction.gif\" name=\"NEW_SUCCESS_ACTION\" "
                                     "value=\"NEW_SUCCESS_ACTION\" type=image alt=\"New action on success\">");
  const Html after = failure ? Html("failed tests") : Html("successful tests");
  const Html none = failure ? Html("no fail actions listed for this test") : Html("no success actions listed for this test");
  const Html spacerRow("<tr><td colspan=4><img src=\"images/1ph.gif\" alt=\"\" width=1 height=4></td></tr>\r\n");

  std::vector<ActionFields> rows;
  for (const auto& a : actions) {
    ActionFields f = a->Get();
    if (f.CONDITION == failure) rows.push_back(std::move(f));
  }
  Html out = "<table class=\"" + cls + "\" border=0 cellspacing=0 cellpadding=0>\r\n";
  if (!rows.empty()) {
    out += "<tr><td class=\"testdetailstitlebig\" colspan=2>" + title + "</td><td colspan=2>" + button +
           "</td></tr>\r\n";
    out += "<tr><td class=\"testdetailstitle\">&nbsp;</td><td class=\"testdetailstitle\">action</td>"
           "<td><img src=\"images/1ph.gif\" alt=\"\" width=5></td><td class=\"testdetailstitle\">after</td></tr>\r\n";
    for (const auto& a : rows) {
      const Html guid = Html::Escape(UrlQueryValue(a.GUID));
      out += "<tr><td class=\"testdetailstitle\" align=right><a href=\"action?GUID=" + guid +
             "\">edit</a>&nbsp;|&nbsp;<a href=\"deleteaction?GUID=" + guid + "\">delete</a>&nbsp;&nbsp;</td>";
      out += "<td class=\"testdetailstext\">" + Html::Escape(ActionTypeName(a.TYPE)) + "</td>";
      out += "<td><img src=\"images/1ph.gif\" alt=\"\" width=5></td>";
      out += "<td class=\"testdetailstext\">" + Html::Number(a.REPEAT_COUNT) + " " + after + "&nbsp;</td></tr>\r\n";
    }
    out += spacerRow;
  } else {
    out += "<tr><td class=\"testdetailstitlebig\" colspan=2>" + title + "</td><td colspan=2 align=right>" + button +
           "</td></tr>\r\n";
    out += "<tr><td class=\"testdetailstext\" colspan=4>" + none + "</td></tr>\r\n";
    out += spacerRow;
  }
  out += "</table>\r\n";
  return out;
}

Html ActionTables(const std::vector<std::shared_ptr<TTestAction>>& actions) {
  Html out("<tr><td></td><td align=center colspan=2 class=\"testdetailstext\">\r\n");
  out += ActionTable(actions, true);
  out += "</td></tr>\r\n<tr><td colspan=4></td></tr>\r\n";
  out += "<tr><td></td><td align=center colspan=2 class=\"testdetailstext\">\r\n";
  out += ActionTable(actions, false);
  out += "</td></tr>\r\n<tr><td colspan=3 class=\"testdetailstext\"></td></tr>\r\n";
  return out;
}

// The value the "PORT" field shows for the kind.
std::string PortFieldText(const TestFields& t) {
  switch (KindOf(t.COMM_TYPE)) {
    case TestKind::kServiceStatus:
    case TestKind::kDnsResolve: return t.SERVICE_NAME;
    case TestKind::kPerformanceMonitor: return t.PERF_OBJECT;
    case TestKind::kPing: return std::to_string(t.PING_TIMEOUT);
    default: return std::to_string(t.PORT);
  }
}

// The message of a finished run: pass or failure, the run's detail text (when it has one) and the
// time the run took.
Html RunOutcomeHtml(int result, const std::string& detail, long long tookMs) {
  Html out = result == 0 ? Html(kConditionNotMet) : Html(kConditionMet);
  const std::string plain = Trim(PlainErrorText(detail));
  out += "<BR><font size=1>";
  if (!plain.empty() && plain != kNoneText && plain != kRunningText)
    out += "<span class=\"run-detail\">" + Html::Escape(plain) + "</span><BR>";
  return out + "<span class=\"run-time\">Time taken: " + Html::Number(tookMs) + " ms</span></font>";
}

// Runs the copy once with the form's values; the result message.
Html RunFromForm(PageContext& context, const std::shared_ptr<TServerConnection>& stored, TServerConnection& work,
                        const WebRequest& request) {
  const std::string storedPassword = stored ? stored->Read([](const TestFields& t) { return t.PASSWORD; }) : "";
  TestFields form = work.Get();
  ReadTestForm(request, FormUse::kRun, storedPassword, form);
  work.Update([&form](TestFields& t) { t = form; });
  const TestRunOutcome outcome = RunTestOnce(context, work);
  if (!outcome.ran) return Html(kRunFailed);
  return RunOutcomeHtml(outcome.result, outcome.detail, outcome.tookMs);
}

// The form fields the editor writes into a stored test when a save is accepted.
void CopyFormFields(const TestFields& from, TestFields& to) {
  // A certificate seen at another place no longer describes the test.
  if (to.COMM_TYPE != from.COMM_TYPE || to.ADDRESS != from.ADDRESS || to.PORT != from.PORT || to.USE_SSL != from.USE_SSL)
    to.CERTIFICATE = {};
  to.NAME = from.NAME;
  to.PARENT_GUID = from.PARENT_GUID;
  to.DEPENDANT_GUID = from.DEPENDANT_GUID;
  to.COMM_TYPE = from.COMM_TYPE;
  to.EVENT_LOG_TYPE = from.EVENT_LOG_TYPE;
  to.FAILCON = from.FAILCON;
  to.FAILCON_VALUE = from.FAILCON_VALUE;
  to.FAILCON_TEXT_VALUE = from.FAILCON_TEXT_VALUE;
  to.ADDRESS = from.ADDRESS;
  to.USE_SSL = from.USE_SSL;
  to.SERVICE_NAME = from.SERVICE_NAME;
  to.PERF_OBJECT = from.PERF_OBJECT;
  to.PING_TIMEOUT = from.PING_TIMEOUT;
  to.PORT = from.PORT;
  to.PERF_INSTANCE = from.PERF_INSTANCE;
  to.PERF_COUNTER = from.PERF_COUNTER;
  to.INTERVAL = from.INTERVAL;
  to.INTERVAL_SECONDS = from.INTERVAL_SECONDS;
  to.USERNAME = from.USERNAME;
  to.PASSWORD = from.PASSWORD;
  to.USE_AUTHENTICATION = from.USE_AUTHENTICATION;
  to.RESULT_VALUE = from.RESULT_VALUE;
  to.VERIFY_CERTIFICATE = from.VERIFY_CERTIFICATE;
}

}  // namespace

void ApplyTestSaveRules(TestFields& t) {
  for (std::string* text : {&t.NAME, &t.EVENT_LOG_TYPE, &t.FAILCON_TEXT_VALUE, &t.ADDRESS, &t.PERF_INSTANCE,
                            &t.PERF_COUNTER, &t.USERNAME, &t.SERVICE_NAME, &t.PERF_OBJECT})
    *text = Trim(*text);
  t.FAILCON_VALUE = RealOrZero(t.FAILCON_TEXT_VALUE);
  t.RESULT_VALUE = 0;
  const TestKind kind = KindOf(t.COMM_TYPE);
  if (kind == TestKind::kDiskSpace) t.ADDRESS = WithTrailingSlash(t.ADDRESS);
  if (kind == TestKind::kPing) t.PORT = 0;
  t.USE_AUTHENTICATION = !t.USERNAME.empty();
}

void ApplyNewTestDefaults(TestFields& t) {
  t.NAME = "New Test";
  t.PORT = DefaultPortForKind(t.COMM_TYPE, t.USE_SSL);
  t.INTERVAL = 1;
  t.INTERVAL_SECONDS = 0;
}

std::shared_ptr<TServerConnection> StoreEditedTest(PageContext& context, const std::shared_ptr<TServerConnection>& stored,
                                                   const std::shared_ptr<TServerConnection>& work) {
  const TestFields form = work->Get();
  std::shared_ptr<TServerConnection> record = stored;
  if (record) {
    // Only the form's fields change; counters and states that a worker writes meanwhile are kept.
    record->Update([&form](TestFields& t) { CopyFormFields(form, t); });
  } else {
    record = work;
    record->Update([](TestFields& t) {
      t.ACTIVE = true;
      t.GUID = NewGuid();
      t.TESTS_SINCE_CHANGE = 1000;  // no action counts as pending before the first change
    });
  }
  record->SaveToDB();
  // A test deleted while its form was open is not brought back into the list.
  if (!stored && !context.Tests().FindLast(record->GUID())) context.Tests().Add(record);
  return record;
}

TestRunOutcome RunTestOnce(PageContext& context, TServerConnection& work) {
  TestRunOutcome outcome;
  TestRunServices* services = context.RunServices();
  if (!services) return outcome;
  const TestFields form = work.Get();
  const TSettings settings = context.Settings();
  const Clock& clock = context.GetClock();
  const double started = clock.Now();
  try {
    std::optional<ScopedLogOn> account;
    if (KindRunsUnderAccount(form.COMM_TYPE))
      account.emplace(services->Accounts(), form.USERNAME, form.PASSWORD, settings.DefaultLogOnAs,
                      settings.DefaultLogOnAsPassword);
    outcome.result = services->RunTest(work, settings, 0);
  } catch (...) {
    return outcome;
  }
  outcome.ran = true;
  const double tookMs = std::max(0.0, (clock.Now() - started) / kOneMillisecond);
  outcome.tookMs = static_cast<long long>(std::llround(tookMs));
  outcome.detail = work.Read([](const TestFields& t) { return t.LAST_ERROR; });
  return outcome;
}

std::string WithTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

void ReadTestForm(const WebRequest& request, FormUse use, const std::string& storedPassword, TestFields& t) {
  const bool save = use == FormUse::kSave;
  auto text = [&](const char* name) { return save ? Trim(request.Param(name)) : request.Param(name); };

  t.NAME = text("NAME");
  t.PARENT_GUID = request.Param("PARENT_GUID");
  t.DEPENDANT_GUID = request.Param("DEPENDANT_GUID");
  t.COMM_TYPE = FormNumber(request.Param("COMM_TYPE"), 0);
  t.EVENT_LOG_TYPE = text("EVENT_LOG");
  t.FAILCON = FormNumber(request.Param("FAILCON"), 0);
  t.FAILCON_TEXT_VALUE = text("FAILCON_VALUE");
  t.FAILCON_VALUE = RealOrZero(request.Param("FAILCON_VALUE"));
  t.ADDRESS = text("ADDRESS");
  // The browser sends the box only when it is ticked.
  t.USE_SSL = HasParam(request, "USE_SSL");
  t.VERIFY_CERTIFICATE = KindOf(t.COMM_TYPE) == TestKind::kHttp && HasParam(request, "VERIFY_CERTIFICATE");
  t.PERF_INSTANCE = text("PERF_INSTANCE");
  t.PERF_COUNTER = text("PERF_COUNTER");
  t.USERNAME = text("USERNAME");
  t.PASSWORD = PostedPassword(request.Param("PASSWORD"), storedPassword);
  t.RESULT_VALUE = 0;

  const TestKind kind = KindOf(t.COMM_TYPE);
  const std::string port = request.Param("PORT");
  if (kind == TestKind::kServiceStatus || kind == TestKind::kDnsResolve) t.SERVICE_NAME = text("PORT");
  if (kind == TestKind::kPerformanceMonitor) t.PERF_OBJECT = text("PORT");
  if (kind == TestKind::kPing) t.PING_TIMEOUT = FormNumber(port, 5000);
  if (kind == TestKind::kDiskSpace) t.ADDRESS = WithTrailingSlash(t.ADDRESS);
  t.PORT = port.empty() ? DefaultPortForKind(t.COMM_TYPE, t.USE_SSL) : FormNumber(port, 0);

  t.INTERVAL_SECONDS = FormNumber(request.Param("INTERVAL_SECONDS"), 0);
  if (save) {
    t.INTERVAL = FormNumber(request.Param("INTERVAL"), 0);
    ApplyTestSaveRules(t);
  } else {
    t.INTERVAL = FormNumber(request.Param("INTERVAL"), 1);
    if (t.INTERVAL == 0 && t.INTERVAL_SECONDS == 0) t.INTERVAL = 1;
    t.USE_AUTHENTICATION = !t.USERNAME.empty() && !t.PASSWORD.empty();
  }
}

void ShowTestEditor(PageContext& context, const Html& errorText, const std::shared_ptr<TServerConnection>& stored,
                    TServerConnection& work, WebRequest& request, WebResponse& response) {
  auto page = LoadPageTemplate(TemplateFile(context, "test.orl"), response);
  if (!page) return;
  const TSettings settings = context.Settings();
  const auto records = context.Tests().Snapshot();

  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(settings.ServiceStatus));
  ReplaceTag(*page, "<%MESSAGE%>", kEditorMessage);

  Html runMessage;
  if (request.IsPost() && !request.Param("TEST_CONNECTION_SETTINGS").empty()) runMessage = RunFromForm(context, stored, work, request);
  ReplaceTag(*page, "<%ERROR_MESSAGE%>",
             !runMessage.Empty() ? runMessage : (!errorText.Empty() ? errorText : Html("&nbsp;")));

  const TestFields t = work.Get();
  const std::string storedPassword = stored ? stored->Read([](const TestFields& s) { return s.PASSWORD; }) : "";
  ReplaceTag(*page, "<%COMM_TYPE%>", KindOptions(t.COMM_TYPE));
  ReplaceTagText(*page, "<%GUID%>", t.GUID);
  ReplaceTagText(*page, "<%NAME%>", t.NAME);
  ReplaceTag(*page, "<%PARENT_GUID%>", FolderOptions(records, t.PARENT_GUID));
  ReplaceTag(*page, "<%DEPENDANT_GUID%>", DependencyOptions(records, t.GUID, t.DEPENDANT_GUID));
  ReplaceTagText(*page, "<%ADDRESS%>", t.ADDRESS);
  ReplaceTagText(*page, "<%PERF_INSTANCE%>", t.PERF_INSTANCE);
  ReplaceTagText(*page, "<%PERF_COUNTER%>", t.PERF_COUNTER);
  ReplaceTag(*page, "<%FAILCON%>", FailConditionOptions(t.COMM_TYPE, t.FAILCON));
  ReplaceTagText(*page, "<%FAILCON_VALUE%>", t.FAILCON_TEXT_VALUE);
  ReplaceTag(*page, "<%USE_SSL%>", t.USE_SSL ? Html("Checked") : Html());
  ReplaceTag(*page, "<%VERIFY_CERTIFICATE%>", t.VERIFY_CERTIFICATE ? Html("Checked") : Html());
  ReplaceTagText(*page, "<%PORT%>", PortFieldText(t));
  ReplaceTag(*page, "<%INTERVAL%>", Html::Number(t.INTERVAL));
  ReplaceTag(*page, "<%INTERVAL_SECONDS%>", IntervalSecondsOptions(t.INTERVAL_SECONDS));
  ReplaceTagText(*page, "<%EVENT_LOG%>", t.EVENT_LOG_TYPE);
  ReplaceTagText(*page, "<%CONSECUTIVE_TESTS%>", RunsInARowText(t));
  ReplaceTagText(*page, "<%USERNAME%>", t.USERNAME);
  ReplaceTagText(*page, "<%PASSWORD%>", PasswordFieldValue(t.PASSWORD, storedPassword));
  ReplaceTag(*page, "<%ACTION_LIST%>", ActionTables(stored ? stored->Actions() : work.Actions()));
  FinishPage(request, response, *page);
}

bool SaveTestForm(PageContext& context, const std::shared_ptr<TServerConnection>& stored,
                  const std::shared_ptr<TServerConnection>& work, WebRequest& request, WebResponse& response) {
  const std::string storedPassword = stored ? stored->Read([](const TestFields& t) { return t.PASSWORD; }) : "";
  TestFields form = work->Get();
  ReadTestForm(request, FormUse::kSave, storedPassword, form);
  const std::optional<ValidationProblem> problem = CheckTestFields(form);
  work->Update([&form](TestFields& t) { t = form; });
  if (problem) {
    ShowTestEditor(context, ProblemHtml(problem->message), stored, *work, request, response);
    return false;
  }

  const std::shared_ptr<TServerConnection> record = StoreEditedTest(context, stored, work);
  const TestFields t = record->Get();

  const std::string guid = UrlQueryValue(t.GUID);
  if (!request.Param("ACTIONS_TAB.x").empty()) {
    RedirectPage(request, response, "actionlist?GUID=" + guid);
    return false;
  }
  if (!request.Param("SAVE_CONNECTION_AND_ACTION").empty()) {
    RedirectPage(request, response, "action?PARENT_GUID=" + guid);
    return false;
  }
  RedirectPage(request, response, "main?topitem=" + UrlQueryValue(t.PARENT_GUID) + "&selecteditem=" + guid);
  return true;
}

void TestEditor(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const std::shared_ptr<TServerConnection> stored = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  // The page works on a copy; the kernel's record changes only when a save is accepted.
  auto work = std::make_shared<TServerConnection>(context.Database());
  if (stored) {
    const TestFields fields = stored->Get();
    work->Update([&fields](TestFields& t) { t = fields; });
  } else {
    // A new test starts from the editor's defaults, in the folder selected on the main page, before
    // any form is read into it: a refused form then shows what was typed, not the defaults.
    const std::string selected = request.Param("selecteditem");
    const auto folder = selected.empty() ? nullptr : context.Tests().FindLast(selected);
    const bool inFolder = folder && folder->Read([](const TestFields& t) { return t.IsFolder(); });
    work->Update([&](TestFields& t) {
      ApplyNewTestDefaults(t);
      if (inFolder) t.PARENT_GUID = selected;
    });
  }
  // Only a POST stores: a link or a reload of such a URL shows the editor.
  if (request.IsPost() && (!request.Param("ACTIONS_TAB.x").empty() || !request.Param("SAVE_CONNECTION").empty() ||
                           !request.Param("SAVE_CONNECTION_AND_ACTION").empty())) {
    if (SaveTestForm(context, stored, work, request, response)) {
      const TestFields t = (stored ? stored : work)->Get();
      if (t.ACTIVE) context.CheckNow(false, t.GUID);
    }
    return;
  }
  ShowTestEditor(context, Html(), stored, *work, request, response);
}

}  // namespace orl
