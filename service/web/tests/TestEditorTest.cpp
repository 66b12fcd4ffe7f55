// The test editor over real HTTP against a running kernel: defaults, saving, validation, Run Test on
// a copy, passwords and escaping.
#include "service/web/TestEditorPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/TestKindTable.h"
#include "common/VTConstants.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/web/PasswordField.h"
#include "service/web/WebRequest.h"
#include "service/web/tests/PostedForm.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;
using testing::Encode;
using testing::Form;
using testing::Set;

// Sends the form URL-encoded, as a browser does. The address is the same for saving, running and
// redrawing; the button field in the form decides between them.
HttpReply Post(WebTestKernel& web, const Form& form) {
  return web.Request("POST", "/connection", {}, Encode(form), "application/x-www-form-urlencoded");
}

// A complete form of a TCP test of 127.0.0.1; callers change what they test.
Form TcpForm(const std::string& name = "tcp check") {
  // An empty GUID stands for a new test, and COMM_TYPE 12 is the TCP kind. No button is included;
  // the caller adds the one it wants pressed.
  return {{"GUID", ""},         {"NAME", name},           {"COMM_TYPE", "12"}, {"PARENT_GUID", ""},
          {"DEPENDANT_GUID", ""}, {"ADDRESS", "127.0.0.1"}, {"PORT", "7"},       {"FAILCON", "0"},
          {"FAILCON_VALUE", ""}, {"INTERVAL", "1"},        {"INTERVAL_SECONDS", "0"}, {"USERNAME", ""},
          {"PASSWORD", ""}};
}

// The record's row as stored in TEST (read into a fresh record).
TestFields StoredRow(WebTestKernel& web, const std::string& guid) {
  // The row is read into an object of its own with nothing but the GUID set, so a value that was
  // changed in memory and not stored cannot pass for a saved one.
  TServerConnection row(web.Kernel().Database());
  row.Update([&](TestFields& t) { t.GUID = guid; });
  row.LoadFromDB();
  return row.Get();
}

std::string GuidOfLocation(const std::string& location) {
  std::smatch m;
  // The "$" ties the match to the end of the text, which matters for
  // main?topitem=...&selecteditem=...: the folder's GUID comes first there and must not be
  // returned. Without a match the result is empty.
  return std::regex_search(location, m, std::regex("(\\{[0-9A-F-]{36}\\})$")) ? m[1].str() : "";
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A GET without a GUID draws the form for a test that does not exist yet, so the values checked
// here come from the server's defaults and not from a record.
TEST(TestEditorPage, ANewTestStartsFromTheDefaults) {
  WebTestKernel web;
  const HttpReply reply = web.Get("/connection");
  ASSERT_EQ(reply.status, 200);
  const std::string& page = reply.body;
  EXPECT_TRUE(Contains(page, "name=\"NAME\" value=\"New Test\""));
  EXPECT_TRUE(Contains(page, "name=\"GUID\" value=\"\""));
  EXPECT_TRUE(Contains(page, "<option value=\"4\" selected>HTTP</option>")) << "a new test starts as HTTP";
  EXPECT_TRUE(Contains(page, "name=\"PORT\" value=\"80\""));
  EXPECT_TRUE(Contains(page, "name=\"INTERVAL\" value=\"1\""));
  EXPECT_TRUE(Contains(page, "<option value=\"0\" selected>0</option>\r\n<option value=\"15\">15</option>"));
  EXPECT_TRUE(Contains(page, "<option value=\"\" selected>-no folder-</option>"));
  EXPECT_TRUE(Contains(page, "<option value=\"\" selected>-no intermediate-</option>"));
  EXPECT_TRUE(Contains(page, "&nbsp;</div>")) << "no message in the result line";
  EXPECT_TRUE(Contains(page, "no fail actions listed for this test"));
  EXPECT_TRUE(Contains(page, "Turn Off Monitoring"));
  EXPECT_FALSE(Contains(page, "<%")) << "every tag is substituted";

  // The kinds in the editor's order, and only those.
  std::string kinds;
  const std::regex option("<option value=\"(-?\\d+)\"( selected)?>([^<]*)</option>");
  // The page has several lists with options. Cutting from the COMM_TYPE name to the next closing
  // tag keeps the others out of the comparison.
  const auto select = page.substr(page.find("name=\"COMM_TYPE\""));
  const auto list = select.substr(0, select.find("</select>"));
  for (auto it = std::sregex_iterator(list.begin(), list.end(), option); it != std::sregex_iterator(); ++it)
    kinds += (*it)[1].str() + " ";
  // The order is part of the check, and so is what is absent: kind 1, for one, can be stored but
  // is not offered for a new test.
  EXPECT_EQ(kinds, "4 12 8 18 16 17 0 5 11 9 3 10 6 13 20 14 15 ") << "most common first";
  EXPECT_TRUE(Contains(page, "<option value=\"0\" selected>Request unsuccessful</option>"));
}

// The query names whatever was selected on the main page. A folder becomes the parent of the new
// test; a test is not taken as a parent, and the form falls back to no folder.
TEST(TestEditorPage, TheFolderSelectedOnTheMainPageIsPreselected) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "Web servers", .commType = -1});
  const std::string test = web.AddTest({.name = "other test"});
  const std::string withFolder = web.Get("/connection?selecteditem=" + folder).body;
  EXPECT_TRUE(Contains(withFolder, "<option value=\"" + folder + "\" selected>Web servers</option>"));
  EXPECT_TRUE(Contains(withFolder, "<option value=\"" + test + "\">other test</option>")) << "a possible intermediate";
  // In the list of intermediates the folder would stand unselected right before the test. That
  // pair of lines is what must be absent.
  EXPECT_FALSE(Contains(withFolder, "<option value=\"" + folder + "\">Web servers</option>\r\n<option value=\"" +
                                        test)) << "a folder is no intermediate test";
  const std::string withTest = web.Get("/connection?selecteditem=" + test).body;
  EXPECT_TRUE(Contains(withTest, "<option value=\"\" selected>-no folder-</option>"));
  EXPECT_TRUE(Contains(withTest, "<option value=\"" + folder + "\">Web servers</option>"));
}

TEST(TestEditorPage, TheActionTablesListTheTestsActionsWithTheirButtons) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "with actions", .commType = 12, .actions = {{true, 3}, {false, 2}}});
  const auto actions = web.Kernel().Tests().FindLast(guid)->Actions();
  ASSERT_EQ(actions.size(), 2u);
  const std::string failGuid = actions[0]->Get().GUID;
  const std::string page = web.Get("/connection?GUID=" + guid).body;
  EXPECT_TRUE(Contains(page, "<a href=\"action?GUID=" + failGuid + "\">edit</a>&nbsp;|&nbsp;<a href=\"deleteaction?GUID=" +
                                 failGuid + "\">delete</a>&nbsp;&nbsp;"));
  EXPECT_TRUE(Contains(page, "<td class=\"testdetailstext\">Send Email</td>"));
  EXPECT_TRUE(Contains(page, "3 failed tests&nbsp;"));
  EXPECT_TRUE(Contains(page, "2 successful tests&nbsp;"));
  EXPECT_TRUE(Contains(page, "name=\"NEW_FAIL_ACTION\" value=\"NEW_FAIL_ACTION\" type=image alt=\"New action on fail\">"));
  EXPECT_TRUE(Contains(page, "name=\"NEW_SUCCESS_ACTION\" value=\"NEW_SUCCESS_ACTION\" type=image alt=\"New action on success\">"));
  EXPECT_FALSE(Contains(page, "no fail actions listed"));

  // A post carrying only an action button shows the editor again from the record.
  const HttpReply again = Post(web, {{"GUID", guid}, {"NAME", "not saved"}, {"NEW_FAIL_ACTION.x", "3"},
                                     {"NEW_FAIL_ACTION.y", "3"}, {"NEW_FAIL_ACTION", "NEW_FAIL_ACTION"}});
  // The image button's click position was sent along as .x and .y. The typed name "not saved" has
  // to be dropped, so the page and the record both still say "with actions".
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(Contains(again.body, "name=\"NAME\" value=\"with actions\""));
  EXPECT_EQ(web.Kernel().Tests().FindLast(guid)->Get().NAME, "with actions");
}

// The PORT field means different things by kind: a port for HTTP, a time-out for Ping, and nothing
// for Disk. An empty one is filled with the kind's default on saving.
TEST(TestEditorSave, PortsPathsAndTimeOutsByKind) {
  struct Case {
    const char* what;
    Form changes;
    int port, pingTimeout;
    std::string address;
  };
  // An empty port becomes 80, or 443 with USE_SSL ticked, and a typed 8080 stays. For Ping an
  // empty field or "soon" gives a time-out of 5000 and port 0, while 1500 is taken as the
  // time-out. For Disk "  /var  " is trimmed and closed with a slash, "/var/" gets no second one,
  // and an empty path turns into "/".
  const Case cases[] = {
      {"HTTP, empty port", {{"COMM_TYPE", "4"}, {"ADDRESS", "http://127.0.0.1/"}, {"PORT", ""}}, 80, 0,
       "http://127.0.0.1/"},
      {"HTTPS, empty port",
       {{"COMM_TYPE", "4"}, {"ADDRESS", "https://127.0.0.1/"}, {"PORT", ""}, {"USE_SSL", "USE_SSL"}}, 443, 0,
       "https://127.0.0.1/"},
      {"HTTP, port given", {{"COMM_TYPE", "4"}, {"ADDRESS", "http://127.0.0.1/"}, {"PORT", "8080"}}, 8080, 0,
       "http://127.0.0.1/"},
      {"Ping, empty port", {{"COMM_TYPE", "8"}, {"PORT", ""}}, 0, 5000, "127.0.0.1"},
      {"Ping, no number", {{"COMM_TYPE", "8"}, {"PORT", "soon"}}, 0, 5000, "127.0.0.1"},
      {"Ping, time-out given", {{"COMM_TYPE", "8"}, {"PORT", "1500"}}, 0, 1500, "127.0.0.1"},
      {"Disk, path gets a slash", {{"COMM_TYPE", "0"}, {"ADDRESS", "  /var  "}, {"PORT", ""}, {"FAILCON_VALUE", "1"}},
       0, 0, "/var/"},
      {"Disk, slash kept", {{"COMM_TYPE", "0"}, {"ADDRESS", "/var/"}, {"PORT", ""}, {"FAILCON_VALUE", "1"}}, 0, 0,
       "/var/"},
      {"Disk, empty path is the root", {{"COMM_TYPE", "0"}, {"ADDRESS", ""}, {"PORT", ""}, {"FAILCON_VALUE", "1"}},
       0, 0, "/"},
  };
  WebTestKernel web;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case " + std::to_string(++n);
    Form form = TcpForm(name);
    for (const auto& [field, value] : c.changes) Set(form, field, value);
    Set(form, "SAVE_CONNECTION", "Save Test");
    const HttpReply reply = Post(web, form);
    // A save that went through answers with a redirect; a refused form would come back with status
    // 200 and its message, which is printed here.
    ASSERT_EQ(reply.status, 302) << reply.body;
    const std::string guid = GuidOfLocation(reply.Header("Location"));
    const TestFields row = StoredRow(web, guid);
    EXPECT_EQ(row.NAME, name);
    EXPECT_EQ(row.PORT, c.port);
    EXPECT_EQ(row.ADDRESS, c.address);
    if (c.pingTimeout) {
      EXPECT_EQ(row.PING_TIMEOUT, c.pingTimeout);
    }
  }
}

// A save has several effects that must agree: the record in the kernel's list, the row in TEST,
// the redirect and the first run.
TEST(TestEditorSave, ANewTestIsEnabledStoredListedAndRunOnce) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "folder", .commType = -1});
  Form form = TcpForm("  spaced name  ");
  Set(form, "PARENT_GUID", folder);
  Set(form, "USERNAME", " peer ");
  Set(form, "SAVE_CONNECTION", "Save Test");
  const HttpReply reply = Post(web, form);
  ASSERT_EQ(reply.status, 302);
  const std::string guid = GuidOfLocation(reply.Header("Location"));
  ASSERT_FALSE(guid.empty()) << reply.Header("Location");
  EXPECT_EQ(reply.Header("Location"), "main?topitem=" + folder + "&selecteditem=" + guid);

  const auto record = web.Kernel().Tests().FindLast(guid);
  ASSERT_TRUE(record);
  const TestFields t = record->Get();
  EXPECT_EQ(t.NAME, "spaced name");
  EXPECT_EQ(t.USERNAME, "peer");
  // No password was typed. On a save the user name alone turns authentication on.
  EXPECT_TRUE(t.USE_AUTHENTICATION);
  EXPECT_TRUE(t.ACTIVE);
  // The save starts a run at once, which may already have counted its pass.
  EXPECT_GE(t.TESTS_SINCE_CHANGE, 1000);
  EXPECT_LE(t.TESTS_SINCE_CHANGE, 1001);
  EXPECT_EQ(t.PARENT_GUID, folder);
  const TestFields row = StoredRow(web, guid);
  EXPECT_EQ(row.NAME, "spaced name");
  EXPECT_TRUE(row.ACTIVE);
  EXPECT_GE(row.TESTS_SINCE_CHANGE, 1000);
  EXPECT_LE(row.TESTS_SINCE_CHANGE, 1001);
  // Waits for a first run to be recorded and compares the whole list, so a run of the folder or a
  // second run by then would show.
  EXPECT_EQ(web.Runs().WaitForRuns(1), std::vector<std::string>{guid}) << "run once at once";
}

// Saving through the actions tab or with a new notification stores the test as usual, but leads on
// to another page and starts no run.
TEST(TestEditorSave, TheOtherButtonsRedirectAndDoNotRunTheTest) {
  WebTestKernel web;
  Form toActions = TcpForm("via the actions tab");
  // Just the click position is sent here, without a field named ACTIONS_TAB, so the .x and .y
  // fields have to be enough to recognise the button.
  Set(toActions, "ACTIONS_TAB.x", "4");
  Set(toActions, "ACTIONS_TAB.y", "7");
  const HttpReply tab = Post(web, toActions);
  ASSERT_EQ(tab.status, 302);
  const std::string tabGuid = GuidOfLocation(tab.Header("Location"));
  EXPECT_EQ(tab.Header("Location"), "actionlist?GUID=" + tabGuid);
  ASSERT_TRUE(web.Kernel().Tests().FindLast(tabGuid));
  EXPECT_TRUE(StoredRow(web, tabGuid).ACTIVE);

  Form withAction = TcpForm("with a new action");
  Set(withAction, "SAVE_CONNECTION_AND_ACTION", "Save and Add Notification");
  const HttpReply add = Post(web, withAction);
  ASSERT_EQ(add.status, 302);
  const std::string addGuid = GuidOfLocation(add.Header("Location"));
  EXPECT_EQ(add.Header("Location"), "action?PARENT_GUID=" + addGuid);

  // The plain save has to come last: its run is the marker that ends the wait below.
  Form plain = TcpForm("plain save");
  Set(plain, "SAVE_CONNECTION", "Save Test");
  const std::string plainGuid = GuidOfLocation(Post(web, plain).Header("Location"));
  // Tests are handed to workers at once, in request order: by the time the plain save's run is
  // recorded, a run of the earlier saves would have been handed over before it.
  const auto runs = web.Runs().WaitForRuns(1);
  EXPECT_EQ(runs, std::vector<std::string>{plainGuid});
}

TEST(TestEditorSave, AnExistingTestKeepsItsCountersAndGetsTheFormsFields) {
  WebTestKernel web;
  // Switched off, so the save starts no run that would change the counters under the checks.
  const std::string guid =
      web.AddTest({.name = "before", .active = false, .status = 1, .testsSinceChange = 2, .commType = 12});
  // The pointer is fetched before the save and read after it, so the checks also show that the
  // save changes this very record and does not put a new one in its place.
  const auto record = web.Kernel().Tests().FindLast(guid);
  Form form = TcpForm("after");
  Set(form, "GUID", guid);
  Set(form, "PORT", "2222");
  Set(form, "SAVE_CONNECTION", "Save Test");
  ASSERT_EQ(Post(web, form).status, 302);
  const TestFields t = record->Get();
  EXPECT_EQ(t.NAME, "after");
  EXPECT_EQ(t.PORT, 2222);
  // The form has no field for the status or the counter, so a save that built the record from the
  // form alone would reset them.
  EXPECT_EQ(t.STATUS, 1);
  EXPECT_EQ(t.TESTS_SINCE_CHANGE, 2);
  EXPECT_EQ(StoredRow(web, guid).NAME, "after");
  EXPECT_EQ(web.Kernel().Tests().Size(), 1u) << "no second record";
}

// A complete form of an HTTPS test of 127.0.0.1.
Form HttpsForm() {
  Form form = TcpForm("site");
  Set(form, "COMM_TYPE", "4");
  Set(form, "ADDRESS", "https://127.0.0.1/");
  Set(form, "PORT", "443");
  return form;
}

TEST(TestEditorCertificate, TheExpiryConditionAndTheVerifyOptionAreStored) {
  WebTestKernel web;
  Form form = HttpsForm();
  Set(form, "FAILCON", "4");
  Set(form, "FAILCON_VALUE", "30");
  Set(form, "VERIFY_CERTIFICATE", "VERIFY_CERTIFICATE");
  Set(form, "SAVE_CONNECTION", "Save Test");
  const HttpReply saved = Post(web, form);
  ASSERT_EQ(saved.status, 302) << saved.body;
  const std::string guid = GuidOfLocation(saved.Header("Location"));
  ASSERT_FALSE(guid.empty()) << saved.Header("Location");
  const TestFields stored = StoredRow(web, guid);
  // For HTTP condition 4 is "Certificate expires within (days)", so the value 30 is a number of
  // days.
  EXPECT_EQ(stored.FAILCON, 4);
  EXPECT_DOUBLE_EQ(stored.FAILCON_VALUE, 30);
  EXPECT_TRUE(stored.VERIFY_CERTIFICATE);

  const std::string page = web.Request("GET", "/connection?GUID=" + guid).body;
  EXPECT_TRUE(Contains(page, "name=\"VERIFY_CERTIFICATE\" value=\"VERIFY_CERTIFICATE\" Checked>")) << page;
  EXPECT_TRUE(Contains(page, "<option value=\"4\" selected>Certificate expires within (days)</option>"));

  // Unticked, the option goes; a new URL forgets the certificate the old one showed.
  const auto record = web.Kernel().Tests().FindLast(guid);
  // Puts a certificate date into the record. Without it the last check would have nothing to
  // forget and would prove little.
  record->Update([](TestFields& t) { t.CERTIFICATE.NOT_AFTER = 47000; });
  Form changed = form;
  Set(changed, "GUID", guid);
  // A browser leaves an unticked box out of the form, so the field is removed here, not set to an
  // empty value.
  changed.erase(std::remove_if(changed.begin(), changed.end(), [](const auto& p) { return p.first == "VERIFY_CERTIFICATE"; }),
                changed.end());
  Set(changed, "ADDRESS", "https://127.0.0.2/");
  ASSERT_EQ(Post(web, changed).status, 302);
  EXPECT_FALSE(StoredRow(web, guid).VERIFY_CERTIFICATE);
  EXPECT_FALSE(record->Get().CERTIFICATE.Recorded());
}

// Days with a fraction, below zero or not numeric are refused with the form shown again, and none
// of these posts may leave a test behind.
TEST(TestEditorCertificate, DaysMustBeAWholeNumberAndTheOptionIsHttpOnly) {
  WebTestKernel web;
  for (const char* days : {"2.5", "-1", "soon"}) {
    Form form = HttpsForm();
    Set(form, "FAILCON", "4");
    Set(form, "FAILCON_VALUE", days);
    Set(form, "SAVE_CONNECTION", "Save Test");
    const HttpReply refused = Post(web, form);
    EXPECT_EQ(refused.status, 200) << days;
    EXPECT_TRUE(Contains(refused.body, "whole number of 0 or more")) << days;
  }
  EXPECT_EQ(web.Kernel().Tests().Size(), 0u);
  // Calls ReadTestForm straight, without going through the server, to show what the form reader
  // alone makes of the box.
  auto read = [](const WebRequest::Params& params) {
    WebRequest request("POST", "/connection", params);
    TestFields t;
    ReadTestForm(request, FormUse::kSave, "", t);
    return t.VERIFY_CERTIFICATE;
  };
  EXPECT_TRUE(read({{"COMM_TYPE", "4"}, {"VERIFY_CERTIFICATE", "VERIFY_CERTIFICATE"}}));
  EXPECT_FALSE(read({{"COMM_TYPE", "4"}}));
  // For TCP the field is ignored even when it is sent, so a tick left over from an earlier choice
  // of HTTP has no effect.
  EXPECT_FALSE(read({{"COMM_TYPE", "12"}, {"VERIFY_CERTIFICATE", "VERIFY_CERTIFICATE"}})) << "HTTP only";
}

// Validation has to come before anything is stored: after a refusal the list, the TEST table and
// an existing record must be as they were, while the page shows what was typed.
TEST(TestEditorValidation, ARefusedFormIsShownWithItsMessageAndNothingIsStored) {
  WebTestKernel web;
  {
    SCOPED_TRACE("a new test without a name");
    Form form = TcpForm("");
    // Port and interval differ from the new test's defaults of 80 and 1, so a form redrawn from
    // the defaults would be noticed.
    Set(form, "INTERVAL", "7");
    Set(form, "PORT", "2222");
    Set(form, "SAVE_CONNECTION", "Save Test");
    const HttpReply reply = Post(web, form);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, "<font color=red><b>You must specify a name for your test</b></font>"));
    EXPECT_TRUE(Contains(reply.body, "name=\"NAME\" value=\"\"")) << "the name as typed, not the default";
    EXPECT_TRUE(Contains(reply.body, "name=\"PORT\" value=\"2222\"")) << "the port as typed";
    EXPECT_TRUE(Contains(reply.body, "name=\"INTERVAL\" value=\"7\"")) << "the interval as typed";
    EXPECT_TRUE(Contains(reply.body, "name=\"ADDRESS\" value=\"127.0.0.1\"")) << "the other fields as typed";
    EXPECT_EQ(web.Kernel().Tests().Size(), 0u);
    EXPECT_EQ(web.CountRows("TEST"), 0);
  }
  {
    SCOPED_TRACE("an HTTP test without an interval");
    Form form = TcpForm("web");
    // The rest of the form is filled in, so the interval, 0 in both of its fields, is the one
    // thing left to refuse.
    for (auto [f, v] : Form{{"COMM_TYPE", "4"}, {"ADDRESS", "http://127.0.0.1/"}, {"FAILCON", "1"},
                             {"FAILCON_VALUE", "Welcome"}, {"INTERVAL", "0"}, {"INTERVAL_SECONDS", "0"},
                             {"SAVE_CONNECTION", "Save Test"}})
      Set(form, f, v);
    const HttpReply reply = Post(web, form);
    EXPECT_TRUE(Contains(reply.body, "You must specify a test interval of at least 15 seconds"));
    // Unlike the 7 above, a typed 0 does not come back; the page shows 1.
    EXPECT_TRUE(Contains(reply.body, "name=\"INTERVAL\" value=\"1\""));
    EXPECT_EQ(web.Kernel().Tests().Size(), 0u);
  }
  {
    SCOPED_TRACE("an existing test: the page shows the form, the record keeps its values");
    const std::string guid = web.AddTest({.name = "stored name", .commType = 12});
    Form form = TcpForm("");
    Set(form, "GUID", guid);
    Set(form, "ADDRESS", "10.9.9.9");
    Set(form, "SAVE_CONNECTION", "Save Test");
    const HttpReply reply = Post(web, form);
    EXPECT_TRUE(Contains(reply.body, "You must specify a name for your test"));
    EXPECT_TRUE(Contains(reply.body, "name=\"ADDRESS\" value=\"10.9.9.9\""));
    EXPECT_EQ(web.Kernel().Tests().FindLast(guid)->Get().NAME, "stored name");
    EXPECT_EQ(web.Kernel().Tests().FindLast(guid)->Get().ADDRESS, "127.0.0.1");
    EXPECT_EQ(StoredRow(web, guid).NAME, "stored name");
  }
}

// Run Test works on a copy: the form's values go into it, the run writes its result into it, and
// the page is drawn from it. The stored test keeps its name and port in memory as in the database.
TEST(TestEditorRun, RunTestShowsTheFormAndTheResultAndLeavesTheStoredTestAlone) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "stored name", .commType = 12});
  const auto record = web.Kernel().Tests().FindLast(guid);
  // A marker text. If the run wrote into the live record, its own result could replace this.
  record->Update([](TestFields& t) { t.LAST_ERROR = "stored detail"; });
  Form form = TcpForm("changed name");
  Set(form, "GUID", guid);
  Set(form, "PORT", "4444");
  Set(form, "TEST_CONNECTION_SETTINGS", "Run Test");
  const HttpReply reply = Post(web, form);
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(Contains(reply.body, "name=\"NAME\" value=\"changed name\""));
  EXPECT_TRUE(Contains(reply.body, "name=\"PORT\" value=\"4444\""));
  EXPECT_TRUE(Contains(reply.body, "<B>Test performed properly.</b><BR><font color=\"olive\">The fail condition was "
                                   "not met.</font>"));
  // The copy keeps the GUID of the stored test, which is why the run is recorded under it.
  EXPECT_EQ(web.Runs().Runs(), std::vector<std::string>{guid}) << "the runner ran the test once";

  const TestFields t = record->Get();
  EXPECT_EQ(t.NAME, "stored name");
  EXPECT_EQ(t.PORT, 0);
  EXPECT_EQ(t.LAST_ERROR, "stored detail") << "the run wrote into a copy";
  const TestFields row = StoredRow(web, guid);
  EXPECT_EQ(row.NAME, "stored name");
  EXPECT_EQ(row.PORT, 0);
}

// A runner that notes the account the run had; the account switch is the fake one.
class AccountRunServices final : public TestRunServices {
 public:
  // For Run Test this is called with the account already switched, so CurrentAccount tells under
  // whom the test would have worked. The non-zero result is read as a met fail condition.
  int RunTest(TServerConnection&, const TSettings&, int) override {
    std::lock_guard g(mu_);
    runAccounts.push_back(accounts.CurrentAccount());
    return 1;
  }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts; }

  FakeImpersonation accounts;
  std::mutex mu_;
  // One entry per run, in order; an empty name is the service's own account. Guarded by mu_, since
  // the server's threads fill it and the test reads it.
  std::vector<std::string> runAccounts;
};

TEST(TestEditorRun, RunTestSwitchesToTheTestsOrTheDefaultAccountForTheKindsThatNeedOne) {
  // Declared ahead of the kernel, which is given a pointer to it: locals are destroyed in reverse
  // order, so the kernel goes first.
  AccountRunServices services;
  services.accounts.AddAccount("alice", "a-pw");
  services.accounts.AddAccount("bob", "b-pw");
  WebTestKernel::Options options;
  options.runServices = &services;
  WebTestKernel web(options);
  const std::string stored = web.AddTest({.name = "disk", .commType = 0});
  // Needed for the placeholder case: there the form sends the placeholder, and the run has to use
  // the password stored here.
  web.Kernel().Tests().FindLast(stored)->Update([](TestFields& t) {
    t.USERNAME = "alice";
    t.PASSWORD = "a-pw";
  });

  struct Case {
    const char* what;
    Form changes;
    std::string defaultAccount;
    std::string accountDuringRun;
    // Calls made to the account switch in one run: 2 for a switch and the return, 0 when the run
    // stays under the service's account.
    std::size_t calls;
  };
  // A disk test runs under the account it names, or under the default account if it names none,
  // and without either there is no switch. The TCP case has both a user name and a default account
  // and must use neither for the run.
  const Case cases[] = {
      {"disk, the test's account", {{"COMM_TYPE", "0"}, {"USERNAME", "alice"}, {"PASSWORD", "a-pw"}}, "", "alice", 2},
      {"disk, the default account", {{"COMM_TYPE", "0"}}, "bob", "bob", 2},
      {"disk, the stored password behind the placeholder",
       {{"GUID", stored}, {"COMM_TYPE", "0"}, {"USERNAME", "alice"}, {"PASSWORD", kStoredPasswordPlaceholder}}, "",
       "alice", 2},
      {"disk, no account", {{"COMM_TYPE", "0"}}, "", "", 0},
      {"TCP runs under the service's own account", {{"USERNAME", "alice"}, {"PASSWORD", "a-pw"}}, "bob", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    web.Kernel().ChangeSettings([&](TSettings& s) {
      s.DefaultLogOnAs = c.defaultAccount;
      // The password stays set even when the default account is empty; a password without a name
      // must not cause a switch.
      s.DefaultLogOnAsPassword = "b-pw";
    });
    // The fake's list of calls grows from case to case, so the number for one case is a
    // difference.
    const std::size_t callsBefore = services.accounts.Calls().size();
    Form form = TcpForm("run");
    for (const auto& [f, v] : c.changes) Set(form, f, v);
    Set(form, "FAILCON_VALUE", "1");
    Set(form, "TEST_CONNECTION_SETTINGS", "Run Test");
    const HttpReply reply = Post(web, form);
    EXPECT_TRUE(Contains(reply.body, "<B>Test performed properly.</b> The fail condition was met."));
    std::lock_guard g(services.mu_);
    ASSERT_FALSE(services.runAccounts.empty());
    EXPECT_EQ(services.runAccounts.back(), c.accountDuringRun);
    const auto calls = services.accounts.Calls();
    EXPECT_EQ(calls.size() - callsBefore, c.calls);
    if (c.calls) {
      EXPECT_EQ(calls.back().what, "revert") << "the request thread goes back to its own account";
    }
  }
}

// A runner whose run takes a set time on the kernel's clock and leaves a set result and detail text.
class TimedRunServices final : public TestRunServices {
 public:
  int RunTest(TServerConnection& test, const TSettings&, int) override {
    // Moves the kernel's clock instead of waiting, so the time shown on the page is exact. The
    // pointer is null until the test sets it, and a run before that leaves the clock alone.
    if (clock) clock->AdvanceSeconds(seconds);
    // Writes into the connection it was handed, which for Run Test is the copy; the page takes the
    // detail text from there.
    test.Update([this](TestFields& t) { t.LAST_ERROR = detail; });
    return result;
  }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts; }

  FakeImpersonation accounts;
  // Belongs to the kernel, which itself is built with a pointer to these services, so it can be
  // filled in only afterwards.
  testing::FakeClock* clock = nullptr;
  double seconds = 0;
  int result = 0;
  std::string detail;
};

TEST(TestEditorRun, RunTestTellsPassOrFailureByIconAndWordWithTheDetailTextAndTheTime) {
  TimedRunServices services;
  WebTestKernel::Options options;
  options.runServices = &services;
  WebTestKernel web(options);
  services.clock = &web.Clock();

  struct Case {
    const char* what;
    int result;
    std::string detail;
    double seconds;
    std::string shown;       // the detail as the page shows it; "" for none
    std::string time;
  };
  // The result picks icon and word, 1 for failure and 0 for pass, and the seconds appear in
  // milliseconds: 0.25 gives 250 ms. Angle brackets, ampersands and quotes in the detail are
  // escaped. The link that ErrorWithSearchLink adds is cut off, leaving the message, and the text
  // "none." counts as no detail.
  const Case cases[] = {
      {"refused: a failure", 1, "Connection refused", 0.25, "Connection refused", "Time taken: 250 ms"},
      {"the peer's text is escaped", 1, "HTTP 503 <b>Busy</b> & \"x\"", 1.5,
       "HTTP 503 &lt;b&gt;Busy&lt;/b&gt; &amp; &quot;x&quot;", "Time taken: 1500 ms"},
      {"an old row's link is cut off", 1, ErrorWithSearchLink("The text 'x<y' was not found"), 0,
       "The text &#39;x&lt;y&#39; was not found", "Time taken: 0 ms"},
      {"a pass without detail", 0, "none.", 0.04, "", "Time taken: 40 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services.result = c.result;
    services.detail = c.detail;
    services.seconds = c.seconds;
    Form form = TcpForm("run");
    Set(form, "TEST_CONNECTION_SETTINGS", "Run Test");
    const HttpReply reply = Post(web, form);
    ASSERT_EQ(reply.status, 200);
    const std::string& page = reply.body;
    if (c.result != 0) {
      EXPECT_TRUE(Contains(page, "<font size=1 color=\"Red\"><img src=\"images/sServerBad.gif\""));
      EXPECT_TRUE(Contains(page, "alt=\"Failure\""));
      EXPECT_TRUE(Contains(page, "<B>FAILURE</B> <B>Test performed properly.</b> The fail condition was met."));
      EXPECT_FALSE(Contains(page, "<B>PASS</B>"));
    } else {
      EXPECT_TRUE(Contains(page, "<font size=1 color=\"Green\"><img src=\"images/sServerGood.gif\""));
      EXPECT_TRUE(Contains(page, "<B>PASS</B> <B>Test performed properly.</b><BR><font color=\"olive\">The fail "
                                 "condition was not met.</font>"));
      EXPECT_FALSE(Contains(page, "<B>FAILURE</B>"));
    }
    // With nothing to tell, the whole element has to be gone, not just its text.
    if (c.shown.empty()) {
      EXPECT_FALSE(Contains(page, "run-detail"));
    } else {
      EXPECT_TRUE(Contains(page, "<span class=\"run-detail\">" + c.shown + "</span>")) << page;
    }
    EXPECT_FALSE(Contains(page, "search Google")) << "the result line carries no link markup";
    EXPECT_TRUE(Contains(page, "<span class=\"run-time\">" + c.time + "</span>"));
  }
}

// The red text has no icon before it here, unlike a failed run: the test could not be carried out,
// so there is neither pass nor failure to show.
TEST(TestEditorRun, WithoutARunnerTheRunFails) {
  WebTestKernel::Options options;
  options.withRunServices = false;
  WebTestKernel web(options);
  Form form = TcpForm("x");
  Set(form, "TEST_CONNECTION_SETTINGS", "Run Test");
  EXPECT_TRUE(Contains(Post(web, form).body,
                       "<font size=1 color=\"Red\"><B>Test failed.  Please check your settings and try again.</b>"));
}

// The page gets a placeholder instead of the password. Sent back unchanged it means "keep what is
// stored"; a newly typed text replaces the password.
TEST(TestEditorPasswords, AStoredPasswordNeverReachesThePageAndThePlaceholderKeepsIt) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "ftp", .commType = 3});
  const auto record = web.Kernel().Tests().FindLast(guid);
  record->Update([](TestFields& t) {
    t.USERNAME = "ftpuser";
    t.PASSWORD = "s3cret-Pw";
    t.PORT = 21;
  });
  record->SaveToDB();

  const std::string page = web.Get("/connection?GUID=" + guid).body;
  EXPECT_FALSE(Contains(page, "s3cret-Pw"));
  EXPECT_TRUE(Contains(page, std::string("name=\"PASSWORD\" value=\"") + kStoredPasswordPlaceholder + "\""));

  Form form = TcpForm("ftp");
  for (auto [f, v] : Form{{"GUID", guid}, {"COMM_TYPE", "3"}, {"PORT", "21"}, {"USERNAME", "ftpuser"},
                           {"PASSWORD", kStoredPasswordPlaceholder}, {"TEST_CONNECTION_SETTINGS", "Run Test"}})
    Set(form, f, v);
  // Run Test redraws the page from a copy that holds the real password, so this is a second place
  // where it has to be replaced.
  EXPECT_FALSE(Contains(Post(web, form).body, "s3cret-Pw")) << "nor after Run Test";

  // An empty value counts as a button not pressed; that lets the same form go on to a save.
  Set(form, "TEST_CONNECTION_SETTINGS", "");
  Set(form, "SAVE_CONNECTION", "Save Test");
  ASSERT_EQ(Post(web, form).status, 302);
  EXPECT_EQ(record->Get().PASSWORD, "s3cret-Pw");
  EXPECT_EQ(StoredRow(web, guid).PASSWORD, "s3cret-Pw");

  Set(form, "PASSWORD", "n3w-Pw");
  ASSERT_EQ(Post(web, form).status, 302);
  EXPECT_EQ(StoredRow(web, guid).PASSWORD, "n3w-Pw");
  EXPECT_FALSE(Contains(web.Get("/connection?GUID=" + guid).body, "n3w-Pw"));
}

TEST(TestEditorPage, UserAndPeerValuesAreEscaped) {
  WebTestKernel web;
  // Holds angle brackets and both kinds of quotes, since values are placed in attributes as well
  // as in element text.
  const std::string evil = "<img src=x onerror=alert(1)>\"'";
  const std::string guid = web.AddTest({.name = evil, .commType = 12});
  // A folder's name reaches the page through the list of folders, another way than the edited
  // test's own fields.
  web.AddTest({.name = "<script>alert(2)</script>", .commType = -1});
  web.Kernel().Tests().FindLast(guid)->Update([&](TestFields& t) {
    t.ADDRESS = evil;
    t.USERNAME = evil;
    t.FAILCON_TEXT_VALUE = evil;
  });
  const std::string page = web.Get("/connection?GUID=" + guid).body;
  EXPECT_FALSE(Contains(page, "<img src=x")) << page;
  EXPECT_FALSE(Contains(page, "<script>alert(2)"));
  // Both spellings of the apostrophe's character reference are accepted, with and without the
  // leading zero.
  EXPECT_TRUE(Contains(page, "value=\"&lt;img src=x onerror=alert(1)&gt;&quot;&#39;\"") ||
              Contains(page, "value=\"&lt;img src=x onerror=alert(1)&gt;&quot;&#039;\""))
      << page;
}

// The script's copy of the kinds (fail conditions, fields) is drawn from the server's table.
TEST(TestEditorPage, TheScriptsKindsAreTheServers) {
  WebTestKernel web;
  const std::string page = web.Get("/connection").body;
  const auto begin = page.find("var KINDS = ");
  ASSERT_NE(begin, std::string::npos);
  const auto end = page.find("};", begin);  // the object literal's end (texts hold no "};")
  ASSERT_NE(end, std::string::npos);
  // 12 is the length of "var KINDS = ", and end points at the closing brace, so the cut runs from
  // "{" to "}" without the semicolon.
  const std::string literal = page.substr(begin + 12, end + 1 - begin - 12);
  EXPECT_EQ(literal.find('<'), std::string::npos) << "nothing in it can end the script element";
  // With exceptions switched off, a broken literal gives a discarded value, which is no object;
  // the check below then prints the text.
  const nlohmann::json kinds = nlohmann::json::parse(literal, nullptr, false);
  ASSERT_TRUE(kinds.is_object()) << literal;
  // The keys are the kind numbers as text, from 0 without gaps. at() throws on a missing key,
  // which fails the test.
  for (int kind = 0; kind < kTestKindCount; ++kind) {
    SCOPED_TRACE(kind);
    const auto& row = kinds.at(std::to_string(kind));
    EXPECT_EQ(row.at("failcons").get<std::vector<std::string>>(), FailConditionCaptions(kind));
    EXPECT_EQ(row.at("address").at("label").get<std::string>(), TestKindTable::Find(kind)->address.label);
  }
  // With 0 to kTestKindCount - 1 found above, an equal count shows that the script has no kind the
  // server lacks.
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kTestKindCount));
}

// The row of the form with the given id as drawn: shown, hidden, or missing.
std::string RowState(const std::string& page, const std::string& id) {
  // Looks for " hidden" between the id and the end of the same tag. The attribute therefore has to
  // follow the id; written before it, the row would be reported as shown.
  const auto at = page.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "missing";
  const auto close = page.find('>', at);
  return page.substr(at, close - at).find(" hidden") != std::string::npos ? "hidden" : "shown";
}

// The text of the element with the given id (a label or an explanation).
std::string ElementText(const std::string& page, const std::string& id) {
  // Reads from the end of the opening tag to the next "<", so text after a child element is not
  // included. A missing element and an empty one both give "", and a check against "" catches
  // either.
  const auto at = page.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const auto open = page.find('>', at) + 1;
  return page.substr(open, page.find('<', open) - open);
}

// A row that a kind does not use is drawn hidden, not left out, so the table says "hidden" and a
// missing row would fail.
TEST(TestEditorPage, EachKindIsDrawnWithItsOwnFields) {
  struct Case {
    int kind;
    std::string portRow, sslRow, verifyRow, accountGroup, failValueRow, eventLogRow;
    std::string addressLabel, portLabel, userLabel;
  };
  // The port row serves as a general input: for Ping it takes the time-out, for kind 5 the service
  // name and for kind 18 the name to resolve, which is why its label changes. Labels are drawn in
  // hidden rows too, so "Port" is expected for HTTP although its port row is hidden.
  const Case cases[] = {
      {4, "hidden", "shown", "shown", "shown", "hidden", "hidden", "URL", "Port", "User name"},
      {12, "shown", "shown", "hidden", "hidden", "hidden", "hidden", "Address", "Port", "User name"},
      {8, "shown", "hidden", "hidden", "hidden", "hidden", "hidden", "Ping target", "Time-out (ms)", "User name"},
      {0, "hidden", "hidden", "hidden", "shown", "shown", "hidden", "Folder path", "Port", "Run as account"},
      {5, "shown", "hidden", "hidden", "shown", "hidden", "hidden", "Machine", "Service name", "Run as account"},
      {16, "shown", "hidden", "hidden", "hidden", "hidden", "hidden", "DNS server", "Port", "User name"},
      {17, "shown", "hidden", "hidden", "hidden", "hidden", "hidden", "DNS server", "Port", "User name"},
      {18, "shown", "hidden", "hidden", "hidden", "hidden", "hidden", "DNS server", "Name to resolve", "User name"},
      {9, "shown", "shown", "hidden", "shown", "hidden", "hidden", "POP3 server", "Port", "User name"},
      {1, "hidden", "hidden", "hidden", "shown", "shown", "shown", "Machine", "Port", "Run as account"},
  };
  WebTestKernel web;
  for (const auto& c : cases) {
    SCOPED_TRACE(TestKindName(c.kind));
    // A stored test is used for each kind, because kind 1 is not offered for new ones and could
    // not be reached through an empty form.
    const std::string guid = web.AddTest({.name = "kind " + std::to_string(c.kind), .commType = c.kind});
    const std::string page = web.Get("/connection?GUID=" + guid).body;
    EXPECT_EQ(RowState(page, "row-address"), "shown");
    EXPECT_EQ(RowState(page, "row-port"), c.portRow);
    EXPECT_EQ(RowState(page, "row-ssl"), c.sslRow);
    EXPECT_EQ(RowState(page, "row-verify"), c.verifyRow);
    EXPECT_EQ(RowState(page, "group-account"), c.accountGroup);
    EXPECT_EQ(RowState(page, "row-failvalue"), c.failValueRow);
    EXPECT_EQ(RowState(page, "row-eventlog"), c.eventLogRow);
    EXPECT_EQ(ElementText(page, "label-address"), c.addressLabel);
    EXPECT_EQ(ElementText(page, "label-port"), c.portLabel);
    EXPECT_EQ(ElementText(page, "label-username"), c.userLabel);
    // Every field the kind shows explains itself in one line.
    EXPECT_NE(ElementText(page, "hint-address"), "");
    if (c.portRow == "shown") {
      EXPECT_NE(ElementText(page, "hint-port"), "");
    }
    if (c.accountGroup == "shown") {
      EXPECT_NE(ElementText(page, "hint-username"), "");
    }
    EXPECT_TRUE(Contains(page, "<option value=\"" + std::to_string(c.kind) + "\" selected>" + TestKindName(c.kind)))
        << "a stored kind is listed and chosen, offered for new tests or not";
  }
}

// Without the script the choice of a kind has to travel to the server, either in the query or
// through the SHOW_KIND button.
TEST(TestEditorPage, WithoutScriptsTheServerDrawsTheChosenKind) {
  WebTestKernel web;
  // A new test of the kind in the query.
  const std::string tcp = web.Get("/connection?COMM_TYPE=12").body;
  EXPECT_TRUE(Contains(tcp, "<option value=\"12\" selected>TCP</option>"));
  EXPECT_EQ(RowState(tcp, "row-port"), "shown");
  // A kind not offered for new tests, or no kind at all, gives HTTP.
  for (const char* query : {"?COMM_TYPE=1", "?COMM_TYPE=-1", "?COMM_TYPE=99", "?COMM_TYPE=x"})
    EXPECT_TRUE(Contains(web.Get(std::string("/connection") + query).body, "<option value=\"4\" selected>HTTP</option>"))
        << query;

  // "Show the fields of this kind" draws the form again for the chosen kind, keeping what was typed,
  // with the new kind's port and first condition, and stores nothing.
  const std::size_t before = web.Kernel().Tests().Snapshot().size();
  Form form = TcpForm("typed name");
  Set(form, "COMM_TYPE", "16");
  // SHOWN_KIND is the kind the form was last drawn for and COMM_TYPE the one now chosen. They
  // differ here, 12 against 16, so the typed port 7 is replaced by 53; the name does not depend on
  // the kind and stays.
  Set(form, "SHOWN_KIND", "12");
  Set(form, "PORT", "7");
  Set(form, "SHOW_KIND", "Show the fields of this kind");
  const HttpReply shown = Post(web, form);
  ASSERT_EQ(shown.status, 200);
  EXPECT_TRUE(Contains(shown.body, "<option value=\"16\" selected>DNS (TCP)</option>"));
  EXPECT_TRUE(Contains(shown.body, "name=\"NAME\" value=\"typed name\""));
  EXPECT_TRUE(Contains(shown.body, "name=\"PORT\" value=\"53\"")) << "the new kind's usual port";
  EXPECT_EQ(RowState(shown.body, "row-ssl"), "hidden") << "no SSL for DNS";
  EXPECT_TRUE(Contains(shown.body, "name=\"SHOWN_KIND\" value=\"16\""));
  EXPECT_EQ(web.Kernel().Tests().Snapshot().size(), before);

  // The same kind again keeps the typed port.
  Set(form, "COMM_TYPE", "12");
  // COMM_TYPE and SHOWN_KIND are now both 12, so no change of kind is seen and 7 is kept.
  EXPECT_TRUE(Contains(Post(web, form).body, "name=\"PORT\" value=\"7\""));
  EXPECT_TRUE(Contains(web.Get("/connection").body, "<noscript><input type=\"submit\" class=\"button\" name=\"SHOW_KIND\""));
}

// HTTP hides its port row, so a user could not mend a port of 0; the reader fills in 80, or 443
// with SSL. TCP shows the row, and there 0 is passed on for validation to judge.
TEST(TestEditorSave, AKindWithoutAPortFieldGetsItsUsualPort) {
  auto read = [](const WebRequest::Params& params) {
    WebRequest request("POST", "/connection", params);
    TestFields t;
    ReadTestForm(request, FormUse::kSave, "", t);
    return t;
  };
  EXPECT_EQ(read({{"COMM_TYPE", "4"}, {"PORT", "0"}}).PORT, 80);
  EXPECT_EQ(read({{"COMM_TYPE", "4"}, {"PORT", "0"}, {"USE_SSL", "USE_SSL"}}).PORT, 443);
  EXPECT_EQ(read({{"COMM_TYPE", "4"}, {"PORT", "8080"}}).PORT, 8080) << "a stored port is kept";
  EXPECT_EQ(read({{"COMM_TYPE", "12"}, {"PORT", "0"}}).PORT, 0) << "left to validation where the field is shown";
}

// The same reader serves both uses. A run takes the text as typed and puts in a missing interval,
// so the test can be tried at once; a save trims and leaves a faulty value for validation to
// refuse.
TEST(TestEditorForm, HowTheFormIsReadForARunAndForASave) {
  auto read = [](FormUse use, const WebRequest::Params& params, const std::string& stored = "") {
    WebRequest request("POST", "/connection", params);
    TestFields t;
    ReadTestForm(request, use, stored, t);
    return t;
  };
  const WebRequest::Params padded = {{"NAME", " a "}, {"ADDRESS", " h "}, {"COMM_TYPE", "12"}, {"USERNAME", " u "},
                                     {"PASSWORD", " p "}, {"INTERVAL", ""}, {"INTERVAL_SECONDS", "0"}};
  const TestFields run = read(FormUse::kRun, padded);
  EXPECT_EQ(run.NAME, " a ");
  EXPECT_EQ(run.ADDRESS, " h ");
  EXPECT_EQ(run.INTERVAL, 1) << "a run needs an interval";
  EXPECT_TRUE(run.USE_AUTHENTICATION);
  const TestFields save = read(FormUse::kSave, padded);
  EXPECT_EQ(save.NAME, "a");
  EXPECT_EQ(save.ADDRESS, "h");
  EXPECT_EQ(save.USERNAME, "u");
  EXPECT_EQ(save.PASSWORD, " p ") << "a password is taken as sent";
  EXPECT_EQ(save.INTERVAL, 0) << "left to validation";

  // A run turns authentication on when both user name and password are there, as in the padded
  // form; a save does so for the name alone.
  const TestFields userOnly = read(FormUse::kRun, {{"USERNAME", "u"}});
  EXPECT_FALSE(userOnly.USE_AUTHENTICATION);
  EXPECT_TRUE(read(FormUse::kSave, {{"USERNAME", "u"}}).USE_AUTHENTICATION);

  // The placeholder becomes the stored password. An empty field is a real answer and must not be
  // mistaken for it.
  EXPECT_EQ(read(FormUse::kSave, {{"PASSWORD", kStoredPasswordPlaceholder}}, "kept").PASSWORD, "kept");
  EXPECT_EQ(read(FormUse::kSave, {{"PASSWORD", ""}}, "kept").PASSWORD, "") << "an emptied field clears it";

  // For kind 5 the port field carries a service name: it is trimmed into SERVICE_NAME, and PORT
  // stays 0.
  const TestFields service = read(FormUse::kSave, {{"COMM_TYPE", "5"}, {"PORT", " sshd "}});
  EXPECT_EQ(service.SERVICE_NAME, "sshd");
  EXPECT_EQ(service.PORT, 0);
  // The condition "x" is no number and reads as 0. The value is kept twice, as the number 2.5 and
  // as the trimmed text.
  const TestFields fail = read(FormUse::kSave, {{"FAILCON", "x"}, {"FAILCON_VALUE", " 2.5 "}});
  EXPECT_EQ(fail.FAILCON, 0);
  EXPECT_DOUBLE_EQ(fail.FAILCON_VALUE, 2.5);
  EXPECT_EQ(fail.FAILCON_TEXT_VALUE, "2.5");
  // A decimal comma makes the whole text invalid as a number: the result is 0, not 2.
  EXPECT_DOUBLE_EQ(read(FormUse::kSave, {{"FAILCON_VALUE", "2,5"}}).FAILCON_VALUE, 0);
  EXPECT_FALSE(read(FormUse::kSave, {{"NAME", "USE_SSL"}}).USE_SSL) << "only the ticked box counts";
  // The box counts by its field being sent; "on" works as well as the value the page itself uses.
  EXPECT_TRUE(read(FormUse::kSave, {{"USE_SSL", "on"}}).USE_SSL);
  // Eleven digits exceed a 32-bit int. The result is 0, neither a wrapped nor a cut-off value.
  EXPECT_EQ(read(FormUse::kSave, {{"PORT", "99999999999"}}).PORT, 0) << "out of range is no number";
  EXPECT_EQ(read(FormUse::kSave, {{"COMM_TYPE", "12"}, {"PORT", "seven"}}).PORT, 0);
}

}  // namespace
}  // namespace orl
