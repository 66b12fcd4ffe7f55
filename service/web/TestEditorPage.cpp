/*
 * Draws the test editor, runs a test once with the values typed, and stores the form as a new or
 * changed test. TestEditor picks the path: it fills a working copy from the stored record or from
 * defaults, then redraws for another kind, saves through SaveTestForm, or shows the page.
 * ReadTestForm is the one place where posted fields become TestFields, with slightly different
 * rules for a run and a save. ShowTestEditor performs a requested run itself before it draws, so
 * the page shows the values that were run. The stored record is touched only in StoreEditedTest,
 * after the form has passed its check.
 */
#include "service/web/TestEditorPage.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBServer.h"
#include "common/TestKindTable.h"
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

// This text and the outcome texts below are finished markup and go into the page unescaped, so no
// typed or measured text may be added to them without Html::Escape.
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
// Shown when the run gave no result at all, unlike kConditionMet, where the test ran and its
// condition applied.
constexpr const char* kRunFailed =
    "<font size=1 color=\"Red\"><B>Test failed.  Please check your settings and try again.</b></font>";

// A floating-point number with "." as the decimal mark; 0 when the text is not one.
double RealOrZero(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return 0;
  std::istringstream in(t);
  // A stream starts with the global locale, which could expect a comma as the decimal mark.
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  // The whole text must be used up: "1.5" gives 1.5, while "1,5" stops at the comma and "10%" at
  // the percent sign, and both give 0.
  if (in.fail() || !in.eof()) return 0;
  return value;
}

// Tells only whether the name was posted, in any letter case; the value does not count, so a box
// posted with an empty value is still ticked.
bool HasParam(const WebRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.Parameters())
    if (Lower(key) == Lower(std::string(name))) return true;
  return false;
}

// Escapes both value and text, so callers pass plain text; text escaped beforehand would show its
// entities.
Html Option(const std::string& value, const std::string& text, bool selected) {
  return "<option value=\"" + Html::Escape(value) + "\"" + (selected ? Html(" selected") : Html()) + ">" +
         Html::Escape(text) + "</option>\r\n";
}

// The kinds offered for new tests, most common first, and a stored test's own kind when it is no
// longer offered.
Html KindOptions(int commType) {
  Html out;
  for (const TestKindInfo* kind : TestKindTable::ListedFor(commType))
    out += Option(std::to_string(kind->Number()), kind->name, kind->Number() == commType);
  return out;
}

// These words are the script's form of the rule that FillKindFields applies on the server; "after"
// means that the value field is used from the second condition on. The two have to stay in step,
// or the page changes its fields when the script takes over.
const char* FailValueWord(FailValueUse use) {
  switch (use) {
    case FailValueUse::kAlways: return "always";
    case FailValueUse::kAfterFirstCondition: return "after";
    case FailValueUse::kNever: break;
  }
  return "never";
}

nlohmann::json FieldJson(const KindField& field) { return {{"label", field.label}, {"help", field.help}}; }

// What the editor's script needs of every kind, as a JavaScript object literal keyed by the stored
// number. The texts are the table's own; "<", ">" and "&" are written as escapes so that nothing in
// them can end the script element.
Html KindTableScript() {
  nlohmann::json kinds = nlohmann::json::object();
  for (const auto& row : TestKindTable::All()) {
    kinds[std::to_string(row.Number())] = {
        {"failcons", row.failConditions},
        {"address", FieldJson(row.address)},
        {"port", FieldJson(row.port)},
        {"ssl", FieldJson(row.ssl)},
        {"verify", row.verifyCertificate},
        {"account", row.account == KindAccount::kRunAs ? "runas" : row.account == KindAccount::kPeerLogin ? "login" : ""},
        {"user", FieldJson(row.user)},
        {"eventlog", FieldJson(row.eventLog)},
        {"instance", FieldJson(row.perfInstance)},
        {"counter", FieldJson(row.perfCounter)},
        {"value", FailValueWord(row.failValue)},
        {"valueHelp", row.failValueHelp},
        {"find", row.finders},
    };
  }
  std::string text;
  for (const char c : kinds.dump()) {
    if (c == '<') text += "\\u003c";
    else if (c == '>') text += "\\u003e";
    else if (c == '&') text += "\\u0026";
    else text += c;
  }
  // The text must go in without HTML escaping, because entities are not decoded inside a script
  // element and the quotes would be lost.
  return Html::FromTemplate(text);
}

bool HasFinder(const TestKindInfo& kind, const char* finder) {
  return std::find(kind.finders.begin(), kind.finders.end(), finder) != kind.finders.end();
}

// The attribute that hides a row or a button the kind does not use (the script changes it when the
// kind changes; without scripts the page as drawn is the right one).
Html HiddenUnless(bool shown) { return shown ? Html() : Html(" hidden"); }

// Labels, explanations and visibility of the kind's fields.
void FillKindFields(PageText& page, const TestFields& t) {
  // Used for a COMM_TYPE the table does not know, so that everything below can read a kind without
  // testing for null.
  static const TestKindInfo kNoKind{.kind = TestKind::kFolder, .name = "", .word = "", .formerName = "",
                                    .failConditions = {}, .failValue = FailValueUse::kNever, .defaultPort = 0,
                                    .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
                                    .address = {"Address", ""}, .port = {}, .portUse = PortFieldUse::kNone,
                                    .ssl = {}, .verifyCertificate = false, .tlsContext = false,
                                    .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {},
                                    .perfCounter = {}, .failValueHelp = "", .finders = {},
                                    .measured = MeasuredValue::kNone, .unit = "", .chartLabel = "",
                                    .probe = KindProbe::kNone, .offeredOnLinux = false, .listOrder = 0};
  const TestKindInfo* found = TestKindTable::Find(t.COMM_TYPE);
  const TestKindInfo& kind = found ? *found : kNoKind;
  // For a kAfterFirstCondition kind, FAILCON 0 hides the value field and FAILCON 1 or higher shows
  // it.
  const bool failValue = kind.failValue == FailValueUse::kAlways ||
                         (kind.failValue == FailValueUse::kAfterFirstCondition && t.FAILCON > 0);
  // Rows are hidden, not left out: their fields are still posted, so typed values survive a change
  // of kind, and the script can show them without asking the server. For the same reason a hidden
  // row still gets a label.
  ReplaceTag(page, "<%HIDE_ADDRESS%>", HiddenUnless(kind.address.Applies()));
  ReplaceTagText(page, "<%ADDRESS_LABEL%>", kind.address.Applies() ? kind.address.label : "Address");
  ReplaceTagText(page, "<%ADDRESS_HELP%>", kind.address.help);
  ReplaceTag(page, "<%HIDE_PORT%>", HiddenUnless(kind.port.Applies()));
  ReplaceTagText(page, "<%PORT_LABEL%>", kind.port.Applies() ? kind.port.label : "Port");
  ReplaceTagText(page, "<%PORT_HELP%>", kind.port.help);
  ReplaceTag(page, "<%HIDE_SSL%>", HiddenUnless(kind.ssl.Applies()));
  ReplaceTagText(page, "<%SSL_HELP%>", kind.ssl.help);
  ReplaceTag(page, "<%HIDE_VERIFY%>", HiddenUnless(kind.verifyCertificate));
  ReplaceTag(page, "<%HIDE_EVENTLOG%>", HiddenUnless(kind.eventLog.Applies()));
  ReplaceTagText(page, "<%EVENTLOG_HELP%>", kind.eventLog.help);
  ReplaceTag(page, "<%HIDE_INSTANCE%>", HiddenUnless(kind.perfInstance.Applies()));
  ReplaceTagText(page, "<%INSTANCE_HELP%>", kind.perfInstance.help);
  ReplaceTag(page, "<%HIDE_COUNTER%>", HiddenUnless(kind.perfCounter.Applies()));
  ReplaceTagText(page, "<%COUNTER_HELP%>", kind.perfCounter.help);
  ReplaceTag(page, "<%HIDE_FAILVALUE%>", HiddenUnless(failValue));
  ReplaceTagText(page, "<%FAILVALUE_HELP%>", kind.failValueHelp);
  ReplaceTag(page, "<%HIDE_ACCOUNT%>", HiddenUnless(kind.account != KindAccount::kNone));
  ReplaceTagText(page, "<%ACCOUNT_LEGEND%>",
                 kind.account == KindAccount::kPeerLogin ? "Log in to the server" : "Run under the account");
  ReplaceTagText(page, "<%USER_LABEL%>", kind.user.Applies() ? kind.user.label : "User name");
  ReplaceTagText(page, "<%USER_HELP%>", kind.user.help);
  // The second word of each pair is the finder's name in the kind table, the same word the script
  // receives under "find".
  for (const auto& [tag, finder] : {std::pair{"<%HIDE_FIND_ADDRESS%>", "address"}, std::pair{"<%HIDE_FIND_PORT%>", "port"},
                                    std::pair{"<%HIDE_FIND_EVENTLOG%>", "eventlog"},
                                    std::pair{"<%HIDE_FIND_INSTANCE%>", "instance"},
                                    std::pair{"<%HIDE_FIND_COUNTER%>", "counter"}})
    ReplaceTag(page, tag, HiddenUnless(HasFinder(kind, finder)));
  static const Html kKindTable = KindTableScript();  // the table never changes while the service runs
  ReplaceTag(page, "<%KIND_TABLE%>", kKindTable);
}

// The option's value is the caption's position, and that number is what FAILCON stores. The order
// of a kind's captions is therefore part of the stored data: moving one would change the meaning
// of saved tests. A failcon beyond the list selects nothing, and the browser then shows the first
// entry.
Html FailConditionOptions(int commType, int failcon) {
  Html out;
  const auto& captions = FailConditionCaptions(commType);
  for (std::size_t i = 0; i < captions.size(); ++i)
    out += Option(std::to_string(i), captions[i], static_cast<int>(i) == failcon);
  return out;
}

Html IntervalSecondsOptions(int seconds) {
  Html out;
  // A stored value other than these four selects none of them, so the browser shows the first, 0.
  for (int s : {0, 15, 30, 45}) out += Option(std::to_string(s), std::to_string(s), s == seconds);
  return out;
}

Html FolderOptions(const std::vector<TestList::Ptr>& records, const std::string& parent) {
  Html out = Option("", "-no folder-", parent.empty());
  for (const auto& r : records) {
    const TestFields f = r->Get();
    // The test for an empty parent keeps "-no folder-" the only selected entry when the test
    // stands at the top level.
    if (f.IsFolder()) out += Option(f.GUID, f.NAME, !parent.empty() && f.GUID == parent);
  }
  return out;
}

Html DependencyOptions(const std::vector<TestList::Ptr>& records, const std::string& self,
                       const std::string& dependant) {
  Html out = Option("", "-no intermediate-", dependant.empty());
  for (const auto& r : records) {
    const TestFields f = r->Get();
    // Folders are never run, and a test cannot wait for itself, so both are left out. A new test
    // has no GUID yet; the empty self then excludes nothing.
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

  // The rows are gathered before any markup is written, because the heading differs between a
  // filled and an empty table. Each action is copied once, so the condition tested and the values
  // shown belong together.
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
      // The order of the two encodings matters: first for the URL, then for the HTML attribute.
      // The other way round, the "&" and ";" of an entity would be percent-encoded and become part
      // of the GUID.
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

// What the kind's "PORT" field carries.
PortFieldUse PortUseOf(int commType) {
  const TestKindInfo* kind = TestKindTable::Find(commType);
  // An unknown kind is treated as one with an ordinary port number, so PortFieldText and
  // ReadTestForm need no null test.
  return kind ? kind->portUse : PortFieldUse::kPort;
}

// The value the "PORT" field shows for the kind (kept in the form while hidden for kinds without one).
std::string PortFieldText(const TestFields& t) {
  // One input named "PORT" serves four stored fields, and ReadTestForm makes the same choice in
  // reverse. A kind added to one has to be added to the other, or a save would write the shown
  // text to the wrong field: a PING_TIMEOUT of 5000 is shown as "5000" and must come back as the
  // time-out.
  switch (PortUseOf(t.COMM_TYPE)) {
    case PortFieldUse::kServiceName: return t.SERVICE_NAME;
    case PortFieldUse::kPerformanceObject: return t.PERF_OBJECT;
    case PortFieldUse::kPingTimeOut: return std::to_string(t.PING_TIMEOUT);
    case PortFieldUse::kPort:
    case PortFieldUse::kNone: break;
  }
  return std::to_string(t.PORT);
}

// The message of a finished run: pass or failure, the run's detail text (when it has one) and the
// time the run took.
Html RunOutcomeHtml(int result, const std::string& detail, long long tookMs) {
  // Result 0 means that the fail condition was not met; every other number counts as a failure.
  Html out = result == 0 ? Html(kConditionNotMet) : Html(kConditionMet);
  const std::string plain = Trim(PlainErrorText(detail));
  out += "<BR><font size=1>";
  // The two constants are compared after trimming, so that neither of them appears as if it were a
  // detail of this run. The detail can carry text from the tested server and is therefore escaped.
  if (!plain.empty() && plain != kNoneText && plain != kRunningText)
    out += "<span class=\"run-detail\">" + Html::Escape(plain) + "</span><BR>";
  return out + "<span class=\"run-time\">Time taken: " + Html::Number(tookMs) + " ms</span></font>";
}

// Runs the copy once with the form's values; the result message.
Html RunFromForm(PageContext& context, const std::shared_ptr<TServerConnection>& stored, TServerConnection& work,
                        const WebRequest& request) {
  // The password field may hold only the placeholder, so the stored password has to be at hand
  // before the form is read. A new test has none and passes an empty text.
  const std::string storedPassword = stored ? stored->Read([](const TestFields& t) { return t.PASSWORD; }) : "";
  TestFields form = work.Get();
  ReadTestForm(request, FormUse::kRun, storedPassword, form);
  // The values go into the working copy before the run, which reads them from there;
  // ShowTestEditor later draws the page from the same copy.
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
  // These assignments must follow the comparison above, which needs the old values of to. What is
  // not listed, such as GUID, ACTIVE and LAST_TESTED, keeps the record's value, so a new form
  // field needs a line here as well as in ReadTestForm, or an edit of a stored test would lose it.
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

// Brings fields into the form in which they are stored. Applying it twice changes nothing more, so
// it does no harm that ReadTestForm has already trimmed most of the texts for a save.
void ApplyTestSaveRules(TestFields& t) {
  for (std::string* text : {&t.NAME, &t.EVENT_LOG_TYPE, &t.FAILCON_TEXT_VALUE, &t.ADDRESS, &t.PERF_INSTANCE,
                            &t.PERF_COUNTER, &t.USERNAME, &t.SERVICE_NAME, &t.PERF_OBJECT})
    *text = Trim(*text);
  // The number is derived from the text so that the two agree; a text that is no number, such as
  // "abc", gives 0 while the text itself is kept.
  t.FAILCON_VALUE = RealOrZero(t.FAILCON_TEXT_VALUE);
  t.RESULT_VALUE = 0;
  const TestKind kind = KindOf(t.COMM_TYPE);
  // Comes after the trimming: "/data " becomes "/data" and then "/data/". Untrimmed, the slash
  // would follow the blank. An empty address becomes "/".
  if (kind == TestKind::kDiskSpace) t.ADDRESS = WithTrailingSlash(t.ADDRESS);
  if (PortUseOf(t.COMM_TYPE) == PortFieldUse::kPingTimeOut) t.PORT = 0;  // the field held the time-out
  // For a save the user name alone decides; a run also asks for a password (see ReadTestForm).
  t.USE_AUTHENTICATION = !t.USERNAME.empty();
}

// COMM_TYPE and USE_SSL must be set before the call, because the port is derived from them.
void ApplyNewTestDefaults(TestFields& t) {
  t.NAME = "New Test";
  t.PORT = DefaultPortForKind(t.COMM_TYPE, t.USE_SSL);
  t.INTERVAL = 1;
  t.INTERVAL_SECONDS = 0;
}

// Writes the accepted form to the database and returns the record that now holds it: stored itself
// for an edit, otherwise work, which becomes the kernel's record. After a first save, work is thus
// no longer a private copy.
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
      // The GUID has to exist before SaveToDB and before the lookup in the list below, both of
      // which come after this update.
      t.GUID = NewGuid();
      t.TESTS_SINCE_CHANGE = 1000;  // no action counts as pending before the first change
    });
  }
  // A new test is saved before it joins the list, so if the save throws, the list stays as it was.
  record->SaveToDB();
  // A test deleted while its form was open is not brought back into the list.
  if (!stored && !context.Tests().FindLast(record->GUID())) context.Tests().Add(record);
  return record;
}

TestRunOutcome RunTestOnce(PageContext& context, TServerConnection& work) {
  // ran is set only at the end, so each earlier return reports a run that did not take place.
  TestRunOutcome outcome;
  TestRunServices* services = context.RunServices();
  if (!services) return outcome;
  const TestFields form = work.Get();
  const TSettings settings = context.Settings();
  const Clock& clock = context.GetClock();
  const double started = clock.Now();
  try {
    // Declared outside the if so that the log-on lasts through RunTest. It ends with the try
    // block, also when the run throws, so the thread does not carry the account on to the next
    // request.
    std::optional<ScopedLogOn> account;
    if (KindRunsUnderAccount(form.COMM_TYPE))
      account.emplace(services->Accounts(), form.USERNAME, form.PASSWORD, settings.DefaultLogOnAs,
                      settings.DefaultLogOnAsPassword);
    outcome.result = services->RunTest(work, settings, 0);
  } catch (...) {
    // Whatever was thrown, a refused log-on included, ends here: the caller shows its fixed
    // message, and the editor page with the typed values is still drawn.
    return outcome;
  }
  outcome.ran = true;
  // The clock counts in days, so the difference is divided by the length of a millisecond: a
  // quarter of a second gives 250. A clock set back during the run would give a negative time,
  // which is raised to 0. Logging on is part of the time.
  const double tookMs = std::max(0.0, (clock.Now() - started) / kOneMillisecond);
  outcome.tookMs = static_cast<long long>(std::llround(tookMs));
  // RunTest returns only the number; the explaining text is what the run left in the record's
  // LAST_ERROR.
  outcome.detail = work.Read([](const TestFields& t) { return t.LAST_ERROR; });
  return outcome;
}

std::string WithTrailingSlash(const std::string& path) {
  // "/data/" stays as it is, "/data" becomes "/data/", and an empty path becomes "/".
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

// Overwrites the fields the form carries and leaves the others, such as GUID and CERTIFICATE, as
// the caller filled them. The order matters: COMM_TYPE decides about the certificate box, the
// meaning of "PORT" and the address rule, and USE_SSL about the default port, so both are read
// before those are worked out.
void ReadTestForm(const WebRequest& request, FormUse use, const std::string& storedPassword, TestFields& t) {
  const bool save = use == FormUse::kSave;
  // Only a save trims here; a run leaves the texts as typed, and the page drawn afterwards shows
  // them unchanged.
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
  const TestKindInfo* kindRow = TestKindTable::Find(t.COMM_TYPE);
  // The box is hidden for kinds that do not use it but may still be posted as ticked, so the kind
  // has to allow it too.
  t.VERIFY_CERTIFICATE = kindRow && kindRow->verifyCertificate && HasParam(request, "VERIFY_CERTIFICATE");
  t.PERF_INSTANCE = text("PERF_INSTANCE");
  t.PERF_COUNTER = text("PERF_COUNTER");
  t.USERNAME = text("USERNAME");
  // The password is not trimmed, not even for a save, since blanks can belong to it.
  t.PASSWORD = PostedPassword(request.Param("PASSWORD"), storedPassword);
  t.RESULT_VALUE = 0;

  const std::string port = request.Param("PORT");
  const PortFieldUse portUse = PortUseOf(t.COMM_TYPE);
  // At most one of these three fields is taken from "PORT"; the other two keep their earlier
  // values, so the service name of a stored test is not wiped when its kind is changed.
  if (portUse == PortFieldUse::kServiceName) t.SERVICE_NAME = text("PORT");
  if (portUse == PortFieldUse::kPerformanceObject) t.PERF_OBJECT = text("PORT");
  if (portUse == PortFieldUse::kPingTimeOut) t.PING_TIMEOUT = FormNumber(port, 5000);
  if (KindOf(t.COMM_TYPE) == TestKind::kDiskSpace) t.ADDRESS = WithTrailingSlash(t.ADDRESS);
  // PORT is filled whatever the field means for the kind. Left empty it gives the kind's default
  // port, "8080" gives 8080. For a ping it briefly holds the time-out, which ApplyTestSaveRules
  // sets back to 0 on a save.
  t.PORT = port.empty() ? DefaultPortForKind(t.COMM_TYPE, t.USE_SSL) : FormNumber(port, 0);
  // A kind without a port field (the URL carries HTTP's) gets its usual port rather than none.
  if (portUse == PortFieldUse::kNone && t.PORT == 0) t.PORT = DefaultPortForKind(t.COMM_TYPE, t.USE_SSL);

  t.INTERVAL_SECONDS = FormNumber(request.Param("INTERVAL_SECONDS"), 0);
  // A save keeps an interval of 0, so that the check in SaveTestForm judges what was really
  // posted. A run is not checked and gets usable values instead: 0 and 0 seconds become INTERVAL
  // 1, while 0 and 30 seconds stay.
  if (save) {
    t.INTERVAL = FormNumber(request.Param("INTERVAL"), 0);
    ApplyTestSaveRules(t);
  } else {
    t.INTERVAL = FormNumber(request.Param("INTERVAL"), 1);
    if (t.INTERVAL == 0 && t.INTERVAL_SECONDS == 0) t.INTERVAL = 1;
    // Stricter than a save, which needs only the user name: a run authenticates only when a
    // password is there as well.
    t.USE_AUTHENTICATION = !t.USERNAME.empty() && !t.PASSWORD.empty();
  }
}

void ShowTestEditor(PageContext& context, const Html& errorText, const std::shared_ptr<TServerConnection>& stored,
                    TServerConnection& work, WebRequest& request, WebResponse& response) {
  auto page = LoadPageTemplate(TemplateFile(context, "test.orl"), response);
  // Returning here also means that without a template no test is run.
  if (!page) return;
  const TSettings settings = context.Settings();
  // Both selection lists below are built from this one snapshot, so they show the same state of
  // the test list.
  const auto records = context.Tests().Snapshot();

  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(settings.ServiceStatus));
  ReplaceTag(*page, "<%MESSAGE%>", kEditorMessage);

  Html runMessage;
  // The run comes before the copy of work is taken below, because it writes the posted form into
  // work. A GET never starts a run, so following a link cannot trigger one. The run's message
  // takes precedence over errorText.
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
  FillKindFields(*page, t);
  // The form posts this number back as SHOWN_KIND, from which TestEditor sees whether another kind
  // was chosen since the page was drawn.
  ReplaceTag(*page, "<%SHOWN_KIND%>", Html::Number(t.COMM_TYPE));
  // The working copy received only the stored test's fields, not its actions, so these have to
  // come from the stored record.
  ReplaceTag(*page, "<%ACTION_LIST%>", ActionTables(stored ? stored->Actions() : work.Actions()));
  FinishPage(request, response, *page);
}

// Returns true only when the test was stored and the browser goes back to the main page. False
// does not mean that nothing was stored: the two ways on to the actions also return it after a
// successful save, and the caller then starts no check. In every case the response has been
// filled.
bool SaveTestForm(PageContext& context, const std::shared_ptr<TServerConnection>& stored,
                  const std::shared_ptr<TServerConnection>& work, WebRequest& request, WebResponse& response) {
  const std::string storedPassword = stored ? stored->Read([](const TestFields& t) { return t.PASSWORD; }) : "";
  TestFields form = work->Get();
  ReadTestForm(request, FormUse::kSave, storedPassword, form);
  const std::optional<ValidationProblem> problem = CheckTestFields(form);
  // The copy takes the form even when the check found a problem, so that the editor shows what was
  // typed next to the message.
  work->Update([&form](TestFields& t) { t = form; });
  if (problem) {
    ShowTestEditor(context, ProblemHtml(problem->message), stored, *work, request, response);
    return false;
  }

  const std::shared_ptr<TServerConnection> record = StoreEditedTest(context, stored, work);
  // Read from the returned record, not from form: a new test has its GUID only since
  // StoreEditedTest.
  const TestFields t = record->Get();

  const std::string guid = UrlQueryValue(t.GUID);
  // An image button posts the click position as "name.x" and "name.y" and not always its plain
  // name, hence the ".x".
  if (!request.Param("ACTIONS_TAB.x").empty()) {
    RedirectPage(request, response, "actionlist?GUID=" + guid);
    return false;
  }
  if (!request.Param("SAVE_CONNECTION_AND_ACTION").empty()) {
    RedirectPage(request, response, "action?PARENT_GUID=" + guid);
    return false;
  }
  // topitem is empty for a test at the top level, and selecteditem marks the test just saved.
  RedirectPage(request, response, "main?topitem=" + UrlQueryValue(t.PARENT_GUID) + "&selecteditem=" + guid);
  return true;
}

// The kind a new test starts with: the one asked for when the table knows it and offers it here,
// otherwise HTTP. An empty parameter skips the lookup, so it cannot match a row by accident.
int NewTestKind(const WebRequest& request) {
  const std::string asked = request.Param("COMM_TYPE");
  const int kind = FormNumber(asked, -1);
  const TestKindInfo* row = asked.empty() ? nullptr : TestKindTable::Find(kind);
  return row && row->offeredOnLinux ? kind : StoredValue(TestKind::kHttp);
}

void TestEditor(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const std::shared_ptr<TServerConnection> stored = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  // The page works on a copy; the kernel's record changes only when a save is accepted.
  auto work = std::make_shared<TServerConnection>(context.Database());
  if (stored) {
    const TestFields fields = stored->Get();
    // This copies all fields, the GUID included, so that the form names the stored test and
    // DependencyOptions can leave it out.
    work->Update([&fields](TestFields& t) { t = fields; });
  } else {
    // A new test starts from the editor's defaults, in the folder selected on the main page, before
    // any form is read into it: a refused form then shows what was typed, not the defaults.
    const std::string selected = request.Param("selecteditem");
    // The selected item may be a test instead of a folder; the new test then starts at the top
    // level.
    const auto folder = selected.empty() ? nullptr : context.Tests().FindLast(selected);
    const bool inFolder = folder && folder->Read([](const TestFields& t) { return t.IsFolder(); });
    work->Update([&](TestFields& t) {
      // The kind has to be set first, since ApplyNewTestDefaults takes the port from it. For kind
      // HTTP the new test thus starts with HTTP's usual port.
      t.COMM_TYPE = NewTestKind(request);
      ApplyNewTestDefaults(t);
      if (inFolder) t.PARENT_GUID = selected;
    });
  }
  // Without scripts the kind's fields come from the server: "Show the fields of this kind" draws the
  // form again for the chosen kind, keeping what was typed, and stores nothing.
  if (request.IsPost() && !request.Param("SHOW_KIND").empty()) {
    // A form without SHOWN_KIND yields -2, which differs from the posted kind, so condition and
    // port are reset as after a change.
    const int before = FormNumber(request.Param("SHOWN_KIND"), -2);  // the kind the form was drawn for
    const std::string storedPassword = stored ? stored->Read([](const TestFields& t) { return t.PASSWORD; }) : "";
    TestFields form = work->Get();
    // Read as for a run, so that the texts come back untrimmed and no save rule is applied to a
    // half-filled form.
    ReadTestForm(request, FormUse::kRun, storedPassword, form);
    if (form.COMM_TYPE != before) {
      // A condition is stored as a position in its kind's captions, so position 2 of the old kind
      // would mean something else in the new one. The port is replaced for the same reason. With
      // an unchanged kind both stay as typed.
      form.FAILCON = 0;
      form.PORT = DefaultPortForKind(form.COMM_TYPE, form.USE_SSL);
    }
    work->Update([&form](TestFields& t) { t = form; });
    ShowTestEditor(context, Html(), stored, *work, request, response);
    return;
  }
  // Only a POST stores: a link or a reload of such a URL shows the editor.
  if (request.IsPost() && (!request.Param("ACTIONS_TAB.x").empty() || !request.Param("SAVE_CONNECTION").empty() ||
                           !request.Param("SAVE_CONNECTION_AND_ACTION").empty())) {
    if (SaveTestForm(context, stored, work, request, response)) {
      // This is the same record that StoreEditedTest wrote to, since a new test's working object
      // became the record. A switched-off test is saved but not checked.
      const TestFields t = (stored ? stored : work)->Get();
      if (t.ACTIVE) context.CheckNow(false, t.GUID);
    }
    return;
  }
  // Reached by a plain view and by the post of Run Test, which ShowTestEditor recognises and
  // carries out itself.
  ShowTestEditor(context, Html(), stored, *work, request, response);
}

}  // namespace orl
