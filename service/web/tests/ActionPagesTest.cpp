// The action pages over real HTTP against a running kernel: the list of a test's actions, the editor
// (new actions, Run Action on a copy, reading and saving the form, passwords) and deleting.
#include "service/web/ActionPages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/web/PasswordField.h"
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

// Sends no extra headers, so the request carries no mark of another web site; the cross-site test
// calls Request itself to add one.
HttpReply Post(WebTestKernel& web, const std::string& route, const Form& form) {
  return web.Request("POST", route, {}, Encode(form), "application/x-www-form-urlencoded");
}

// The editor's form as the page posts it for an e-mail failure action to a typed recipient.
Form MailForm(const std::string& parent, const std::string& guid = "") {
  // An empty guid posts the form of a new action. No button field is included, so a test adds the
  // one it presses, such as SAVE_ACTION or TEST_ACTION_SETTINGS, with Set. USE_DEFAULT is False,
  // which makes DEFAULT_TARGET_OTHER the recipient.
  return {{"GUID", guid},         {"PARENT_GUID", parent}, {"ACTION_TYPE", "0"},
          {"USE_DEFAULT", "False"}, {"DEFAULT_TARGET_OTHER", "ops@example.test"},
          {"DETAIL", "it failed"}, {"CONDITION", "True"},   {"REPEAT", "2"},
          {"TARGET", ""},         {"DETAIL2", ""},         {"USERNAME", ""},
          {"PASSWORD", ""}};
}

// An exact, case-sensitive search: expected fragments must match the page's line ends, spaces and
// tag case byte for byte.
bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The action's row as stored in ACTION (read into a fresh record).
ActionFields StoredRow(WebTestKernel& web, const std::string& guid) {
  // A separate record that knows nothing but the GUID is filled from the database, so it shows
  // what was saved even when the action object in the kernel's memory differs.
  TTestAction row(&web.Kernel().Database());
  row.Update([&](ActionFields& a) { a.GUID = guid; });
  row.LoadFromDB();
  return row.Get();
}

// Callers use the result without a null check, so the GUID must be that of a test the kernel
// holds.
std::shared_ptr<TServerConnection> TestOf(WebTestKernel& web, const std::string& guid) {
  return web.Kernel().Tests().FindLast(guid);
}

// Adds a stored action with the given fields to the test; returns its GUID.
std::string AddAction(WebTestKernel& web, const std::string& test, const std::function<void(ActionFields&)>& set) {
  // The fields are set first, then the action is attached to its test, and only then saved. The
  // callers' functions set neither GUID nor PARENT_GUID; the returned GUID is read from the
  // finished object.
  auto action = std::make_shared<TTestAction>(&web.Kernel().Database());
  action->Update(set);
  TestOf(web, test)->AddAction(action);
  action->SaveToDB();
  return action->Read([](const ActionFields& a) { return a.GUID; });
}

std::string Location(const HttpReply& reply) { return reply.Header("Location"); }

// The text between the start of the element named name and the end of its select.
std::string SelectOf(const std::string& page, const std::string& name) {
  // The result starts at the name attribute, not at the tag's beginning. A missing element gives
  // an empty string, in which a check that something is absent would pass by itself; a missing end
  // tag gives the rest of the page.
  const auto from = page.find("name=\"" + name + "\"");
  if (from == std::string::npos) return "";
  return page.substr(from, page.find("</select>", from) - from);
}

// The test's name contains angle brackets so that the page must escape it. The rest compares the
// two empty blocks literally, including the order of rows and cells.
TEST(ActionList, ATestWithoutActionsShowsBothEmptyBlocksWithTheirNewLinks) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "web <server>"});
  const HttpReply reply = web.Get("/actionlist?GUID=" + guid);
  ASSERT_EQ(reply.status, 200);
  const std::string& page = reply.body;
  EXPECT_TRUE(Contains(page, "web &lt;server&gt;")) << "the test's name, as text";
  EXPECT_TRUE(Contains(page, "href=\"connection?GUID=" + guid + "\""));
  // Relative links, as the page writes them; the request further down puts a slash in front to
  // follow one.
  const std::string fail = "action?PARENT_GUID=" + guid + "&TYPE=FAIL";
  const std::string success = "action?PARENT_GUID=" + guid + "&TYPE=SUCCESS";
  // The table has four columns: the title spans two and the link the other two, while the row
  // saying that there are no actions spans all four.
  EXPECT_TRUE(Contains(page,
                       "<tr><td class=\"testdetailstitlebig\" colspan=2>&nbsp;actions on fail</td><td align=\"right\" "
                       "colspan=2><a href=\"" + fail + "\"><img src=\"images/newfailaction.gif\"><a/></td></tr>\r\n"
                       "<tr><td class=\"testdetailstext\" colspan=4>&nbsp;no fail actions listed for this test</td></tr>"
                       "\r\n<tr>\r\n<td colspan=4><IMG SRC=\"images/1ph.gif\" width=1 height=4></td>"));
  EXPECT_TRUE(Contains(page,
                       "<tr><td class=\"testdetailstitlebig\" colspan=2>&nbsp;actions on success</td><td align=\"right\" "
                       "colspan=2><a href=\"" + success + "\"><img src=\"images/newsuccessaction.gif\"><a/></td></tr>"
                       "\r\n<tr><td class=\"testdetailstext\" colspan=4>&nbsp;no success actions listed for this test"));
  EXPECT_TRUE(Contains(page, "</table>\r\n</td>\r\n</tr>\r\n<tr>\r\n<td colspan=3 class=\"testdetailstext\">&nbsp;</td>"
                             "\r\n</tr>\r\n"));
  EXPECT_FALSE(Contains(page, "<%")) << "every tag is substituted";

  // The links lead to new actions of that test.
  const std::string editor = web.Get("/" + fail).body;
  EXPECT_TRUE(Contains(editor, "name=\"PARENT_GUID\" value=\"" + guid + "\""));
  EXPECT_TRUE(Contains(editor, "name=\"GUID\" value=\"\""));
}

TEST(ActionList, OnlySuccessActionsListEveryOneWithItsLinksAndCount) {
  WebTestKernel web;
  // In each pair the first value is the condition, false for a success action, and the second the
  // repeat count. The two actions therefore expect "1 successful tests" and "4 successful tests"
  // in their rows.
  const std::string guid = web.AddTest({.name = "t", .actions = {{false, 1}, {false, 4}}});
  const auto actions = TestOf(web, guid)->Actions();
  ASSERT_EQ(actions.size(), 2u);
  const std::string first = actions[0]->Read([](const ActionFields& a) { return a.GUID; });
  const std::string second = actions[1]->Read([](const ActionFields& a) { return a.GUID; });
  const std::string page = web.Get("/actionlist?GUID=" + guid).body;

  EXPECT_TRUE(Contains(page, "&nbsp;no fail actions listed for this test"));
  EXPECT_FALSE(Contains(page, "no success actions listed for this test"));
  // A block that has actions writes its title row differently from an empty one: the cell with the
  // link has no right alignment here.
  EXPECT_TRUE(Contains(page, "&nbsp;actions on success</td><td colspan=2><a href=\"action?PARENT_GUID=" + guid +
                                 "&TYPE=SUCCESS\">"));
  // Builds the expected row of one action. The wording does not change for a count of one, so a
  // repeat of 1 still reads "1 successful tests".
  auto row = [](const std::string& action, int repeat) {
    return "<tr>\r\n<td align=\"right\" class=\"testdetailstitle\">\r\n<A HREF=\"action?GUID=" + action +
           "\">edit</a>&nbsp;|&nbsp;<A HREF=\"deleteaction?GUID=" + action +
           "\">delete</a>&nbsp;&nbsp;\r\n</td>\r\n<td class=\"testdetailstext\">\r\nSend Email\r\n</td>\r\n"
           "<td><IMG SRC=\"images/1ph.gif\" width=5></td>\r\n<td class=\"testdetailstext\">\r\n" +
           std::to_string(repeat) + " successful tests&nbsp;\r\n</td>\r\n</tr>\r\n";
  };
  const std::string heads =
      "<tr>\r\n<td class=\"testdetailstitle\">\r\n&nbsp;\r\n</td>\r\n<td class=\"testdetailstitle\">\r\naction\r\n"
      "</td>\r\n<td><IMG SRC=\"images/1ph.gif\" width=5></td>\r\n<td class=\"testdetailstitle\">\r\nafter\r\n</td>\r\n"
      "</tr>\r\n";
  // Joining the heading, both rows and the start of the next row into one string proves more than
  // separate searches would: nothing stands between them and the order is that of the test's
  // action list.
  EXPECT_TRUE(Contains(page, heads + row(first, 1) + row(second, 4) + "<tr>\r\n<td colspan=4>"))
      << "the rows in list order";
  // The wording for failure actions must not appear, since both actions have the success
  // condition.
  EXPECT_FALSE(Contains(page, "failed tests"));
}

// The list and the editor treat this type differently: the list still prints a name for it, while
// the editor's select has no option marked as selected.
TEST(ActionList, AStoredTypeSevenIsListedAsSmsAndSelectsNoTypeInTheEditor) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) { a.TYPE = 7; });
  EXPECT_TRUE(Contains(web.Get("/actionlist?GUID=" + test).body, "\r\nSend SMS\r\n"));
  const std::string types = SelectOf(web.Get("/action?GUID=" + action).body, "ACTION_TYPE");
  // SelectOf returns an empty string when the element is missing, and the next check would then
  // pass without having looked at anything.
  ASSERT_FALSE(types.empty());
  EXPECT_FALSE(Contains(types, "selected"));
  // The fragment closes the tag right after the value, so it also shows that this option carries
  // no selected attribute. The twenty spaces are the indentation the page puts before it.
  EXPECT_TRUE(Contains(types, std::string(20, ' ') + "<option value=\"2\">Send HTTP Request</option>"));
}

TEST(ActionList, AGuidOfNoTestBuildsNoPage) {
  WebTestKernel web;
  // The %7B and %7D are the URL-encoded braces around the GUID. The list answers an unknown test
  // with status 200 and an empty body, whereas the action editor answers an unknown action with
  // 404.
  const HttpReply reply = web.Get("/actionlist?GUID=%7B00000000-0000-0000-0000-000000000009%7D");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

TEST(ActionEditor, NewActionLinksPreselectTheConditionAndTheMessage) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  // The message's own placeholders reach the text area with their angle brackets escaped. They are
  // therefore not mistaken for unsubstituted page tags by the last check in the loop.
  const std::string failText =
      "&lt;%TEST_NAME%&gt; failed at &lt;%TEST_TIME%&gt; after &lt;%REPEAT_COUNT%&gt; failures: "
      "&lt;%TEST_ERROR_DETAILS%&gt;";
  const std::string successText =
      "&lt;%TEST_NAME%&gt; succeeded at &lt;%TEST_TIME%&gt; after &lt;%REPEAT_COUNT%&gt; successes.";
  struct Case {
    const char* query;
    bool success;
  };
  // The third case leaves TYPE out and expects the same as FAIL: the failure condition and the
  // failure message.
  for (const Case& c : {Case{"&TYPE=FAIL", false}, Case{"&TYPE=SUCCESS", true}, Case{"", false}}) {
    SCOPED_TRACE(c.query);
    const HttpReply reply = web.Get("/action?PARENT_GUID=" + test + c.query);
    ASSERT_EQ(reply.status, 200);
    const std::string condition = SelectOf(reply.body, "CONDITION");
    // The condition select holds "False" for a success action and "True" for a failure action.
    // Both options are checked, so that a page selecting both or neither would not pass.
    EXPECT_EQ(Contains(condition, "value=\"False\" selected"), c.success);
    EXPECT_EQ(Contains(condition, "value=\"True\" selected"), !c.success);
    EXPECT_TRUE(Contains(reply.body, ">" + (c.success ? successText : failText) + "</textarea>"));
    EXPECT_TRUE(Contains(SelectOf(reply.body, "ACTION_TYPE"), "<option value=\"0\" selected>Send Email</option>"));
    EXPECT_TRUE(Contains(reply.body, "value=\"True\" checked")) << "the default recipient";
    // A new action starts with a repeat count of 3, the same number that a save falls back to when
    // REPEAT cannot be read.
    EXPECT_TRUE(Contains(reply.body, "name=\"REPEAT\" value=\"3\""));
    EXPECT_TRUE(Contains(reply.body, "name=\"PARENT_GUID\" value=\"" + test + "\""));
    EXPECT_TRUE(Contains(reply.body, "<p class=\"editor-intro\">Enter the settings for your action in the fields below. "
                                     "Click the <b>Save Action</b> button"));
    EXPECT_FALSE(Contains(reply.body, "<%")) << "every tag is substituted";
  }
  // Three editors were opened by now; neither the test in memory nor the ACTION table may have
  // gained an action from that.
  EXPECT_TRUE(TestOf(web, test)->Actions().empty()) << "opening the editor adds nothing";
  EXPECT_EQ(web.CountRows("ACTION"), 0);
}

TEST(ActionEditor, AnExistingActionShowsItsFieldsAndItsCondition) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) {
    a.TYPE = 1;
    a.USE_DEFAULT = false;
    // This value would close the input's attribute and start a script if it were written
    // unescaped; the checks below look for the escaped form and for the absence of the raw one.
    a.TARGET = "admins\"><script>";
    a.DETAIL = "down";
    a.CONDITION = false;
    a.REPEAT_COUNT = 7;
  });
  const std::string page = web.Get("/action?GUID=" + action).body;
  EXPECT_TRUE(Contains(SelectOf(page, "ACTION_TYPE"), "<option value=\"1\" selected>Message to logged-in users</option>"));
  EXPECT_TRUE(Contains(SelectOf(page, "CONDITION"), "value=\"False\" selected"));
  EXPECT_FALSE(Contains(SelectOf(page, "CONDITION"), "value=\"True\" selected"));
  EXPECT_TRUE(Contains(page, "value=\"False\" checked"));
  EXPECT_TRUE(Contains(page, "name=\"DEFAULT_TARGET_OTHER\" value=\"admins&quot;&gt;&lt;script&gt;\""));
  EXPECT_FALSE(Contains(page, "admins\"><script>")) << "a typed value is text, never markup";
  EXPECT_TRUE(Contains(page, "name=\"REPEAT\" value=\"7\""));
  EXPECT_TRUE(Contains(page, "name=\"GUID\" value=\"" + action + "\""));
}

TEST(ActionEditor, AGuidOfNoActionIsNotFound) {
  WebTestKernel web;
  EXPECT_EQ(web.Get("/action?GUID=%7B00000000-0000-0000-0000-000000000009%7D").status, 404);
}

TEST(ActionEditor, TheGeneralTabLeadsBackToTheTestEditor) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  Form form = MailForm(test);
  // A browser submits an image button as its name with ".x" and ".y" and the click position, so
  // the handler has to recognise the tab by these names rather than by a plain GENERAL_TAB field.
  Set(form, "GENERAL_TAB.x", "4");
  Set(form, "GENERAL_TAB.y", "5");
  const HttpReply reply = Post(web, "/action", form);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(Location(reply), "connection?GUID=" + test);
  // The posted form was complete enough to be saved, yet changing the tab only redirects and
  // stores nothing.
  EXPECT_EQ(web.CountRows("ACTION"), 0);
}

// A runner of actions that notes what it was handed and the account the run had.
class ActionRunServices final : public TestRunServices {
 public:
  // Running tests and due actions does nothing here, so what the lists below contain comes from
  // RunAction alone.
  int RunTest(TServerConnection&, const TSettings&, int) override { return 0; }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  // The kernel gets the fake accounts from here, which lets a test register accounts in it and
  // later read the calls it received.
  Impersonation& Accounts() override { return accounts; }
  int RunAction(TTestAction& action, TServerConnection& test, const TSettings&, std::string& reason) override {
    // The handler runs on a request thread while the test body reads the lists, so both sides take
    // this mutex.
    std::lock_guard g(mu);
    ran.push_back(action.Get());
    ranFor.push_back(test.GUID());
    // Noted during the call, because the request thread returns to its own account afterwards and
    // the test could no longer see which one was in use.
    accountDuringRun.push_back(accounts.CurrentAccount());
    // Zero means success. With any other result the reason is filled in, and the page is expected
    // to show it.
    if (result != 0) reason = failureReason;
    return result;
  }

  FakeImpersonation accounts;
  std::mutex mu;
  int result = 0;
  // Contains angle brackets and an ampersand so that the page's escaping of the reason can be
  // checked.
  std::string failureReason = "Mail action failed, error 554 <relay> denied & closed";
  std::vector<ActionFields> ran;
  std::vector<std::string> ranFor;
  std::vector<std::string> accountDuringRun;
};

struct RunFixture : ::testing::Test {
  // The options carry a plain pointer to services, so services must be declared before web: it is
  // then constructed first and destroyed last, and outlives the kernel that uses it.
  RunFixture() : web(Options(services)) {}
  static WebTestKernel::Options Options(ActionRunServices& services) {
    WebTestKernel::Options options;
    options.runServices = &services;
    return options;
  }
  ActionRunServices services;
  WebTestKernel web;
};

using ActionRun = RunFixture;

// Every field that the form changes has a different stored value, so a run that used the stored
// action, or one that wrote the form back, would show up in the comparisons below.
TEST_F(ActionRun, RunActionRunsTheFormsValuesAndLeavesTheStoredAndTheInMemoryActionAsTheyWere) {
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) {
    a.TARGET = "stored@example.test";
    a.USE_DEFAULT = false;
    a.DETAIL = "stored text";
    a.REPEAT_COUNT = 5;
  });
  Form form = MailForm(test, action);
  Set(form, "DEFAULT_TARGET_OTHER", "typed@example.test");
  Set(form, "DETAIL", "typed text");
  Set(form, "REPEAT", "9");
  Set(form, "CONDITION", "False");
  // The name of this button field makes the post a run instead of a save.
  Set(form, "TEST_ACTION_SETTINGS", "Run Action");

  for (int result : {0, 1}) {
    SCOPED_TRACE(result);
    // Set between requests: the first pass lets the runner succeed, the second lets it fail with
    // the prepared reason. The stored action must be unchanged after both.
    services.result = result;
    const HttpReply reply = Post(web, "/action", form);
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, result == 0
                                         ? "<font size=1 color=\"Green\"><B>Action ran successfully.</b></font>"
                                         : "<font size=1 color=\"Red\"><B>Action failed.  Please check your "
                                           "settings.</b></font>"));
    // A failure says why, as text: the reason's markup characters are escaped.
    EXPECT_EQ(Contains(reply.body, "Mail action failed, error 554 &lt;relay&gt; denied &amp; closed"), result != 0);
    EXPECT_FALSE(Contains(reply.body, "<relay>"));
    EXPECT_TRUE(Contains(reply.body, "name=\"DEFAULT_TARGET_OTHER\" value=\"typed@example.test\""))
        << "the page shows the form's values";
    EXPECT_TRUE(Contains(reply.body, ">typed text</textarea>"));
    EXPECT_TRUE(Contains(reply.body, "name=\"REPEAT\" value=\"9\""));
    EXPECT_TRUE(Contains(SelectOf(reply.body, "CONDITION"), "value=\"False\" selected"));
    {
      // The lock is held just for this block and is released before the next pass posts again,
      // since RunAction needs the same mutex.
      std::lock_guard g(services.mu);
      ASSERT_FALSE(services.ran.empty());
      EXPECT_EQ(services.ran.back().TARGET, "typed@example.test") << "the run used the form's values";
      EXPECT_EQ(services.ran.back().DETAIL, "typed text");
      EXPECT_EQ(services.ranFor.back(), test);
    }
    // The action is looked up again in the kernel's memory and, below, in the database, because a
    // run could have altered one without the other.
    const ActionFields memory = TestOf(web, test)->Actions().at(0)->Get();
    EXPECT_EQ(memory.TARGET, "stored@example.test");
    EXPECT_EQ(memory.DETAIL, "stored text");
    EXPECT_EQ(memory.REPEAT_COUNT, 5);
    // The stored action never set its condition and so has the default, true; the form posted
    // "False", which must not have reached it.
    EXPECT_TRUE(memory.CONDITION);
    const ActionFields row = StoredRow(web, action);
    EXPECT_EQ(row.TARGET, "stored@example.test");
    EXPECT_EQ(row.DETAIL, "stored text");
    EXPECT_EQ(row.REPEAT_COUNT, 5);
  }
  EXPECT_EQ(web.CountRows("ACTION"), 1);
}

TEST_F(ActionRun, ANewActionRunsForItsTestAndStaysUnsaved) {
  const std::string test = web.AddTest({.name = "t"});
  Form form = MailForm(test);
  Set(form, "TEST_ACTION_SETTINGS", "Run Action");
  EXPECT_TRUE(Contains(Post(web, "/action", form).body, "Action ran successfully."));
  EXPECT_TRUE(TestOf(web, test)->Actions().empty());
  EXPECT_EQ(web.CountRows("ACTION"), 0);

  // Without a test to run it for, the run fails.
  Set(form, "PARENT_GUID", "{00000000-0000-0000-0000-000000000009}");
  EXPECT_TRUE(Contains(Post(web, "/action", form).body, "Action failed.  Please check your settings."));
  std::lock_guard g(services.mu);
  // Still one entry, from the first post: for the unknown test the page reported a failure without
  // calling the runner.
  EXPECT_EQ(services.ran.size(), 1u);
}

TEST_F(ActionRun, LocalTypesRunUnderTheActionsOrTheDefaultAccount) {
  services.accounts.AddAccount("alice", "a-pw");
  services.accounts.AddAccount("bob", "b-pw");
  const std::string test = web.AddTest({.name = "t"});
  // Supplies the stored password for the placeholder case below; the other cases post an empty
  // GUID and so run as new actions.
  const std::string stored = AddAction(web, test, [](ActionFields& a) {
    a.TYPE = 4;
    a.TARGET = "m";
    a.USERNAME = "alice";
    a.PASSWORD = "a-pw";
  });
  struct Case {
    const char* what;
    Form changes;
    std::string defaultAccount;
    std::string accountDuringRun;
  };
  // An account typed for the action goes before the default one. Reboot with alice and default bob
  // runs as alice; restarting a service with no user name runs as bob; e-mail runs with no account
  // switched, noted as an empty string, although both alice and bob are available.
  const Case cases[] = {
      {"reboot, the action's account", {{"ACTION_TYPE", "4"}, {"USERNAME", "alice"}, {"PASSWORD", "a-pw"}}, "bob",
       "alice"},
      {"reboot, the stored password behind the placeholder",
       {{"GUID", stored}, {"ACTION_TYPE", "4"}, {"USERNAME", "alice"}, {"PASSWORD", kStoredPasswordPlaceholder}}, "",
       "alice"},
      {"restart a service, the default account", {{"ACTION_TYPE", "5"}}, "bob", "bob"},
      {"e-mail runs under the service's own account", {{"USERNAME", "alice"}, {"PASSWORD", "a-pw"}}, "bob", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The default account is changed in the running kernel before each post, so a case does not
    // inherit the one of the case before.
    web.Kernel().ChangeSettings([&](TSettings& s) {
      s.DefaultLogOnAs = c.defaultAccount;
      s.DefaultLogOnAsPassword = "b-pw";
    });
    Form form = MailForm(test);
    for (const auto& [f, v] : c.changes) Set(form, f, v);
    // Set after the case's own changes, so all cases post the same target; the local types read it
    // from this field and not from DEFAULT_TARGET_OTHER.
    Set(form, "TARGET", "m");
    Set(form, "TEST_ACTION_SETTINGS", "Run Action");
    EXPECT_TRUE(Contains(Post(web, "/action", form).body, "Action ran successfully."));
    std::lock_guard g(services.mu);
    ASSERT_FALSE(services.accountDuringRun.empty());
    EXPECT_EQ(services.accountDuringRun.back(), c.accountDuringRun);
  }
  // The fake keeps its calls in order. The last one must be the return to the thread's own
  // account, or a later request on that thread could run under the wrong one.
  const auto calls = services.accounts.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().what, "revert") << "the request thread goes back to its own account";
}

TEST(ActionRunWithoutRunner, TheRunFails) {
  WebTestKernel::Options options;
  // Leaves the kernel without any runner; the page must report this as a failed action in the same
  // words as a run that returned an error.
  options.withRunServices = false;
  WebTestKernel web(options);
  const std::string test = web.AddTest({.name = "t"});
  Form form = MailForm(test);
  Set(form, "TEST_ACTION_SETTINGS", "Run Action");
  EXPECT_TRUE(Contains(Post(web, "/action", form).body, "Action failed.  Please check your settings."));
}

TEST(ActionSave, TheFormIsReadByTheRulesOfEachField) {
  WebTestKernel web;
  // Both defaults are filled in so that the empty targets expected below mean something: the
  // record stores only that the default is used, and the address itself is not copied into it.
  web.Kernel().ChangeSettings([](TSettings& s) {
    s.DefaultEmail = "default@example.test";
    s.DefaultNetSend = "admins";
  });
  const std::string test = web.AddTest({.name = "t"});
  struct Case {
    const char* what;
    Form changes;
    int type;
    std::string target;
    std::string detail;
    int repeat;
    bool useDefault;
    bool condition;
  };
  // Each case names the fields it changes in MailForm and the record it expects. With type 2,
  // TARGET wins over DEFAULT_TARGET_OTHER; with type 5, "cron" from DETAIL2 replaces "it failed"
  // as the detail; REPEAT "often" becomes 3 and ACTION_TYPE "mail" becomes 0.
  const Case cases[] = {
      {"e-mail to the default recipient stores an empty target",
       {{"USE_DEFAULT", "True"}, {"DEFAULT_TARGET_OTHER", "typed@example.test"}}, 0, "", "it failed", 2, true, true},
      {"network message to the default recipient",
       {{"ACTION_TYPE", "1"}, {"USE_DEFAULT", "True"}, {"DEFAULT_TARGET_OTHER", "someone"}}, 1, "", "it failed", 2,
       true, true},
      {"e-mail to a typed recipient", {}, 0, "ops@example.test", "it failed", 2, false, true},
      {"HTTP takes the URL from TARGET",
       {{"ACTION_TYPE", "2"}, {"TARGET", "http://127.0.0.1:9/hook"}, {"DEFAULT_TARGET_OTHER", "not this"}}, 2,
       "http://127.0.0.1:9/hook", "it failed", 2, false, true},
      {"restart a service takes the service name from DETAIL2",
       {{"ACTION_TYPE", "5"}, {"TARGET", "machine"}, {"DETAIL2", "cron"}}, 5, "machine", "cron", 2, false, true},
      {"REPEAT not a number saves 3", {{"REPEAT", "often"}}, 0, "ops@example.test", "it failed", 3, false, true},
      {"REPEAT empty saves 3", {{"REPEAT", ""}}, 0, "ops@example.test", "it failed", 3, false, true},
      {"ACTION_TYPE not a number saves type 0", {{"ACTION_TYPE", "mail"}}, 0, "ops@example.test", "it failed", 2,
       false, true},
      {"a success action", {{"CONDITION", "False"}}, 0, "ops@example.test", "it failed", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Form form = MailForm(test);
    for (const auto& [f, v] : c.changes) Set(form, f, v);
    Set(form, "SAVE_ACTION", "Save Action");
    const HttpReply reply = Post(web, "/action", form);
    ASSERT_EQ(reply.status, 302) << reply.body;
    EXPECT_EQ(Location(reply), "main?selecteditem=" + test);
    const auto actions = TestOf(web, test)->Actions();
    ASSERT_FALSE(actions.empty());
    // All cases save to the same test and each adds one action, so the newest is at the end of the
    // list.
    const ActionFields memory = actions.back()->Get();
    const ActionFields row = StoredRow(web, memory.GUID);
    // The same expectations are applied to the object in memory and to the row read back, so a
    // field that is set but not saved is noticed.
    for (const ActionFields& a : {memory, row}) {
      EXPECT_EQ(a.TYPE, c.type);
      EXPECT_EQ(a.TARGET, c.target);
      EXPECT_EQ(a.DETAIL, c.detail);
      EXPECT_EQ(a.REPEAT_COUNT, c.repeat);
      EXPECT_EQ(a.USE_DEFAULT, c.useDefault);
      EXPECT_EQ(a.CONDITION, c.condition);
      EXPECT_EQ(a.PARENT_GUID, test);
    }
    // 32 hexadecimal digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(memory.GUID.size(), 38u) << "a new action gets a GUID";
  }
  // The posts carried no GUID, so each of the nine cases must have added its own row and none may
  // have overwritten another.
  EXPECT_EQ(web.CountRows("ACTION"), static_cast<int>(std::size(cases)));
}

// The reverse of the save rule for type 5: the service name is stored in DETAIL, and the editor
// fills both the separate name field and the general text area from it.
TEST(ActionSave, TheEditorShowsTheServiceNameOfTypeFiveInBothFields) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) {
    a.TYPE = 5;
    a.TARGET = "machine";
    a.DETAIL = "cron";
  });
  const std::string page = web.Get("/action?GUID=" + action).body;
  EXPECT_TRUE(Contains(page, "name=\"DETAIL2\" value=\"cron\""));
  EXPECT_TRUE(Contains(page, ">cron</textarea>"));
  EXPECT_TRUE(Contains(page, "name=\"TARGET\" value=\"machine\""));
}

TEST(ActionSave, SavingAnExistingActionChangesItInPlaceAndKeepsItWithItsTest) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string other = web.AddTest({.name = "other"});
  const std::string action = AddAction(web, test, [](ActionFields& a) { a.TARGET = "old@example.test"; });
  // Keeps the action object from before the save, so that the test can tell a change in place from
  // a replacement with equal fields.
  const auto object = TestOf(web, test)->Actions().at(0);
  Form form = MailForm(other, action);  // a form naming another test
  Set(form, "DEFAULT_TARGET_OTHER", "new@example.test");
  Set(form, "SAVE_ACTION", "Save Action");
  const HttpReply reply = Post(web, "/action", form);
  ASSERT_EQ(reply.status, 302);
  // The redirect names the test that owns the action, not the one posted in PARENT_GUID: for an
  // existing action the GUID decides where it belongs.
  EXPECT_EQ(Location(reply), "main?selecteditem=" + test);
  ASSERT_EQ(TestOf(web, test)->Actions().size(), 1u);
  EXPECT_EQ(TestOf(web, test)->Actions().at(0), object) << "the same object, changed in place";
  EXPECT_EQ(object->Get().TARGET, "new@example.test");
  EXPECT_EQ(StoredRow(web, action).TARGET, "new@example.test");
  EXPECT_EQ(StoredRow(web, action).PARENT_GUID, test);
  EXPECT_TRUE(TestOf(web, other)->Actions().empty());
  EXPECT_EQ(web.CountRows("ACTION"), 1);
}

TEST(ActionSave, SaveAndNewReturnsToAnEmptyEditorForTheSameTest) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  Form form = MailForm(test);
  // This button saves just as SAVE_ACTION does but leads to a new editor instead of the main page.
  // The redirect has no TYPE, so that editor opens with the failure preset.
  Set(form, "SAVE_ACTION_AND_NEW", "Save and Add Another");
  const HttpReply reply = Post(web, "/action", form);
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(Location(reply), "action?PARENT_GUID=" + test);
  EXPECT_EQ(TestOf(web, test)->Actions().size(), 1u);
  const std::string page = web.Get("/" + Location(reply)).body;
  EXPECT_TRUE(Contains(page, "name=\"GUID\" value=\"\""));
  EXPECT_TRUE(Contains(page, "name=\"PARENT_GUID\" value=\"" + test + "\""));
}

TEST(ActionSave, ARefusedSaveShowsTheMessageAndTheFormAndStoresNothing) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) {
    a.USE_DEFAULT = false;
    a.TARGET = "stored@example.test";
    a.DETAIL = "stored";
  });
  struct Case {
    const char* what;
    std::string guid;
  };
  // The stored action exists in both cases. One action in memory and one row thus mean that the
  // refused new action was not added, and the unchanged target and detail mean that the refused
  // edit was not applied.
  for (const Case& c : {Case{"new action", ""}, Case{"stored action", action}}) {
    SCOPED_TRACE(c.what);
    Form form = MailForm(test, c.guid);
    Set(form, "DETAIL", "");  // an e-mail needs a text
    Set(form, "DEFAULT_TARGET_OTHER", "typed@example.test");
    Set(form, "SAVE_ACTION", "Save Action");
    const HttpReply reply = Post(web, "/action", form);
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, "<font color=red><b>You must specify some text for your email"));
    // The typed recipient must come back in the form, so that the user can correct the text
    // without entering the rest again.
    EXPECT_TRUE(Contains(reply.body, "name=\"DEFAULT_TARGET_OTHER\" value=\"typed@example.test\""));
    ASSERT_EQ(TestOf(web, test)->Actions().size(), 1u);
    EXPECT_EQ(TestOf(web, test)->Actions().at(0)->Get().TARGET, "stored@example.test");
    EXPECT_EQ(StoredRow(web, action).DETAIL, "stored");
  }
  EXPECT_EQ(web.CountRows("ACTION"), 1);
}

TEST(ActionSave, ANewActionForNoTestIsNotStored) {
  WebTestKernel web;
  Form form = MailForm("{00000000-0000-0000-0000-000000000009}");
  Set(form, "SAVE_ACTION", "Save Action");
  const HttpReply reply = Post(web, "/action", form);
  // The answer is a redirect as after a successful save, so the status alone does not tell the two
  // apart; the empty table does.
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(web.CountRows("ACTION"), 0);
}

TEST(ActionSave, ACrossSiteSaveIsRefused) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  Form form = MailForm(test);
  Set(form, "SAVE_ACTION", "Save Action");
  // The form would be saved if it came through Post, so the Sec-Fetch-Site header is what causes
  // the refusal. Browsers set this header themselves, and the dispatcher refuses state-changing
  // routes on it before the handler runs.
  const HttpReply reply = web.Request("POST", "/action", {{"Sec-Fetch-Site", "cross-site"}}, Encode(form),
                                      "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(web.CountRows("ACTION"), 0);
}

TEST(ActionPasswords, AStoredPasswordNeverReachesThePageAndThePlaceholderKeepsIt) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t"});
  const std::string action = AddAction(web, test, [](ActionFields& a) {
    a.TYPE = 4;
    a.TARGET = "machine";
    a.USERNAME = "alice";
    a.PASSWORD = "s3cret-pw";
  });
  // The page shows the placeholder in place of the password. A browser posts it back unchanged
  // when the user leaves the field alone, which is why a save must read it as "keep the stored
  // one".
  const std::string page = web.Get("/action?GUID=" + action).body;
  EXPECT_FALSE(Contains(page, "s3cret-pw"));
  EXPECT_TRUE(Contains(page, std::string("name=\"PASSWORD\" value=\"") + kStoredPasswordPlaceholder + "\""));

  // The same form is posted three times with a different PASSWORD each time: the placeholder keeps
  // the old value, "new-pw" replaces it and an empty string clears it.
  Form form = MailForm(test, action);
  Set(form, "ACTION_TYPE", "4");
  Set(form, "TARGET", "machine2");
  Set(form, "USERNAME", "alice");
  Set(form, "PASSWORD", kStoredPasswordPlaceholder);
  Set(form, "SAVE_ACTION", "Save Action");
  ASSERT_EQ(Post(web, "/action", form).status, 302);
  EXPECT_EQ(StoredRow(web, action).PASSWORD, "s3cret-pw") << "the placeholder keeps the stored password";
  // The target did change, so the kept password is not merely the result of a save that did
  // nothing.
  EXPECT_EQ(StoredRow(web, action).TARGET, "machine2");

  Set(form, "PASSWORD", "new-pw");
  ASSERT_EQ(Post(web, "/action", form).status, 302);
  EXPECT_EQ(StoredRow(web, action).PASSWORD, "new-pw");
  EXPECT_EQ(TestOf(web, test)->Actions().at(0)->Get().PASSWORD, "new-pw");

  Set(form, "PASSWORD", "");
  ASSERT_EQ(Post(web, "/action", form).status, 302);
  EXPECT_EQ(StoredRow(web, action).PASSWORD, "") << "an emptied field clears it";
}

TEST(ActionDelete, TheConfirmationThenDeleteOrCancelBothEndOnTheMainPage) {
  WebTestKernel web;
  // One failure action and one success action, so that the condition alone tells which of them is
  // left after the deletion.
  const std::string test = web.AddTest({.name = "t", .actions = {{true, 3}, {false, 1}}});
  const std::string action = TestOf(web, test)->Actions().at(0)->Get().GUID;

  const HttpReply confirm = web.Get("/deleteaction?GUID=" + action);
  ASSERT_EQ(confirm.status, 200);
  EXPECT_TRUE(Contains(confirm.body, "name=\"GUID\" value=\"" + action + "\""));
  EXPECT_TRUE(Contains(confirm.body, "name=\"DELETE_ACTION\""));
  EXPECT_TRUE(Contains(confirm.body, "name=\"CANCEL_DELETE\""));
  EXPECT_FALSE(Contains(confirm.body, "<%"));
  EXPECT_EQ(TestOf(web, test)->Actions().size(), 2u) << "showing the confirmation deletes nothing";

  // Both buttons post to the same path with the same GUID; the name of the button field decides
  // whether the action is deleted. Cancel must leave both the list in memory and the table as they
  // were.
  const HttpReply cancel = Post(web, "/deleteaction", {{"GUID", action}, {"CANCEL_DELETE", "Cancel"}});
  EXPECT_EQ(cancel.status, 302);
  EXPECT_EQ(Location(cancel), "main");
  EXPECT_EQ(TestOf(web, test)->Actions().size(), 2u);
  EXPECT_EQ(web.CountRows("ACTION"), 2);

  // A deletion has to remove the action from its test in memory and from the ACTION table, so both
  // are checked.
  const HttpReply del = Post(web, "/deleteaction", {{"GUID", action}, {"DELETE_ACTION", "Delete"}});
  EXPECT_EQ(del.status, 302);
  EXPECT_EQ(Location(del), "main");
  ASSERT_EQ(TestOf(web, test)->Actions().size(), 1u);
  EXPECT_FALSE(TestOf(web, test)->Actions().at(0)->Get().CONDITION) << "the other action stays";
  EXPECT_EQ(web.CountRows("ACTION"), 1);

  // The GUID is now unknown, and the confirmation page answers it as the action list answers an
  // unknown test: status 200 with an empty body.
  const HttpReply gone = web.Get("/deleteaction?GUID=" + action);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "") << "a GUID of no action builds no page";
}

}  // namespace
}  // namespace orl
