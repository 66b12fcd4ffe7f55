/*
 * Checks when actions run, under which account, and which text they send. The tables set a test's
 * status and counters through Update, call RunDueActions, RunHeldActions, RunAction or
 * FillTemplate, and compare what the fakes recorded; an action's DETAIL serves as its name there,
 * so the sent texts show which actions ran and in what order. The state that links the runs is the
 * FailureNotified flag: a failure action sets it on the actions of the test, and a success action
 * beside failure actions waits for it and clears its own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "service/actions/RunDueActions.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/core/ErrorText.h"

namespace orl::testing {
namespace {

// One run of the test as the worker leaves it before it calls RunDueActions.
struct Run {
  // 0 is success, 1 failure and 2 configuration failure, which is treated like 1. The table also
  // shows that other values run nothing.
  int status;
  // Counts the runs with the present result and starts at 1 on the run that changed it.
  int testsSinceChange;
};

// One action to add, before the runs start.
struct ActionSpec {
  std::string name;  // the action's DETAIL, so the message tells which action ran
  // True for an action that reports failures, false for one that reports the recovery.
  bool failure;
  // The action runs when testsSinceChange equals this number, not when it exceeds it. With 0 it
  // cannot run, as the counter starts at 1.
  int repeat;
};

// A list of actions and a series of runs, played one after the other against the same actions.
struct SequenceCase {
  std::string title;
  std::vector<ActionSpec> actions;
  std::vector<Run> runs;
  std::vector<std::vector<std::string>> expected;  // names of the actions that ran, per run
};

class RunDueActionsSequence : public ActionFixture, public ::testing::WithParamInterface<SequenceCase> {};

// The actions are added once and live through all the runs, so a flag set in one run affects the
// later ones. That makes the order of the runs part of each case.
TEST_P(RunDueActionsSequence, RunsEachActionAtItsMoment) {
  const SequenceCase& c = GetParam();
  // Type 1 is the net message, whose recording fake keeps the sent texts in order.
  for (const auto& a : c.actions) Add(1, a.failure, a.repeat, a.name, "alice");
  // The loop indexes expected by run, so a row with lists of different length must stop here.
  ASSERT_EQ(c.runs.size(), c.expected.size());
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    test_->Update([&](TestFields& t) {
      t.STATUS = c.runs[i].status;
      t.TESTS_SINCE_CHANGE = c.runs[i].testsSinceChange;
    });
    // Cleared for each run, so the list holds the sends of this run alone.
    messenger_.sent.clear();
    std::string lastMessage;
    RunDueActions(env_, *test_, settings_, lastMessage);
    std::vector<std::string> ran;
    // Removes the fixed prefix of net messages, which leaves the action's name.
    for (const auto& s : messenger_.sent) ran.push_back(s.text.substr(std::string("Orbeline says: \r\n\r\n").size()));
    EXPECT_EQ(ran, c.expected[i]) << c.title << ", run " << i + 1;
    EXPECT_EQ(lastMessage, "") << c.title << ", run " << i + 1;
  }
}

// In the second case fail3 runs at the third failure and sets the flags, so ok1 runs at the first
// success after it. In the third case the failures stop at two, fail3 never ran, and ok1 stays
// silent: nobody is told of a recovery from a failure they did not hear about. A test without
// failure actions has no such condition, so ok2 runs at its second success each time.
INSTANTIATE_TEST_SUITE_P(
    Table, RunDueActionsSequence,
    ::testing::Values(
        SequenceCase{"failure action with repeat count 3 fires at the third failure only",
                     {{"fail3", true, 3}},
                     {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}},
                     {{}, {}, {"fail3"}, {}, {}}},
        SequenceCase{"success action after a failure notification",
                     {{"fail3", true, 3}, {"ok1", false, 1}},
                     {{1, 1}, {1, 2}, {1, 3}, {0, 1}, {0, 2}},
                     {{}, {}, {"fail3"}, {"ok1"}, {}}},
        SequenceCase{"no success action when the failure was never notified",
                     {{"fail3", true, 3}, {"ok1", false, 1}},
                     {{1, 1}, {1, 2}, {0, 1}, {0, 2}},
                     {{}, {}, {}, {}}},
        SequenceCase{"success action on a test without failure actions",
                     {{"ok2", false, 2}},
                     {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {0, 1}, {0, 2}},
                     {{}, {"ok2"}, {}, {}, {}, {"ok2"}}},
        SequenceCase{"repeat count 0 never runs",
                     {{"fail0", true, 0}, {"ok0", false, 0}},
                     {{1, 1}, {1, 2}, {0, 1}, {0, 2}},
                     {{}, {}, {}, {}}},
        SequenceCase{"configuration failure counts as failure",
                     {{"fail1", true, 1}},
                     {{2, 1}, {2, 2}},
                     {{"fail1"}, {}}},
        SequenceCase{"a success action notifies once per recovery",
                     {{"fail1", true, 1}, {"ok1", false, 1}},
                     {{1, 1}, {0, 1}, {1, 1}, {0, 1}},
                     {{"fail1"}, {"ok1"}, {"fail1"}, {"ok1"}}},
        SequenceCase{"other status values run nothing",
                     {{"fail1", true, 1}, {"ok1", false, 1}},
                     {{3, 1}, {-1, 1}},
                     {{}, {}}},
        SequenceCase{"actions due together run in list order",
                     {{"failA", true, 2}, {"failB", true, 2}},
                     {{1, 1}, {1, 2}},
                     {{}, {"failA", "failB"}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return "case" + std::to_string(info.index); });

// The first run after a maintenance window that held the actions from run 10 on: which actions
// RunHeldActions raises for the test's counters then.
struct HeldCase {
  // Printed when a check fails, since the test's name holds just the index.
  std::string title;
  std::vector<ActionSpec> actions;
  bool armed;  // the failure actions had notified before the window
  // totalTests is the number of the present run and testsSinceChange the length of the present
  // streak, so the streak began at run totalTests - testsSinceChange + 1, for example 20 - 8 + 1 =
  // 13.
  int status, totalTests, testsSinceChange;
  std::vector<std::string> expected;
};

class RunHeldActionsTable : public ActionFixture, public ::testing::WithParamInterface<HeldCase> {};

// Makes a single call, in contrast to the sequence test: the held moments are worked out from the
// counters, not by replaying the runs.
TEST_P(RunHeldActionsTable, RaisesWhatCameDueInsideTheWindowOnce) {
  const HeldCase& c = GetParam();
  for (const auto& a : c.actions) {
    auto action = Add(1, a.failure, a.repeat, a.name, "alice");
    // Sets the flag on all the actions of the case, as a failure action that ran before the window
    // would have left it.
    if (c.armed) action->SetFailureNotified(true);
  }
  test_->Update([&](TestFields& t) {
    t.STATUS = c.status;
    t.TOTAL_TESTS = c.totalTests;
    t.TESTS_SINCE_CHANGE = c.testsSinceChange;
  });
  std::string lastMessage;
  // 10 is the first run whose actions were held back. The window reaches up to the run before the
  // present one.
  RunHeldActions(env_, *test_, settings_, 10, lastMessage);
  std::vector<std::string> ran;
  for (const auto& s : messenger_.sent) ran.push_back(s.text.substr(std::string("Orbeline says: \r\n\r\n").size()));
  EXPECT_EQ(ran, c.expected) << c.title;
}

// An action's moment is run totalTests - testsSinceChange + repeat, and it is raised if that lies
// from 10 to 19. With a streak of 15, fail1 falls on run 6, before the window, and fail9 on run
// 14, inside it. With a streak of 8, fail9 falls on run 21, still to come, and fail8 on run 20,
// which RunDueActions handles itself. In the recovery case ok1 falls on run 18 and also needs the
// flag.
INSTANTIATE_TEST_SUITE_P(
    Table, RunHeldActionsTable,
    ::testing::Values(
        // Runs 13..20 failed: the moment of fail1 was run 13, of fail3 run 15, both inside.
        HeldCase{"failures whose moment fell inside run", {{"fail1", true, 1}, {"fail3", true, 3}}, false, 1, 20, 8,
                 {"fail1", "fail3"}},
        HeldCase{"a moment before the window was already served", {{"fail1", true, 1}, {"fail9", true, 9}}, false, 1,
                 20, 15, {"fail9"}},
        HeldCase{"a moment still ahead is left to its run", {{"fail9", true, 9}}, false, 1, 20, 8, {}},
        HeldCase{"this run's own moment is left to the ordinary rule", {{"fail8", true, 8}}, false, 1, 20, 8, {}},
        HeldCase{"a recovery after a notified failure", {{"fail1", true, 1}, {"ok1", false, 1}}, true, 0, 20, 3,
                 {"ok1"}},
        HeldCase{"no recovery notice without a failure notice", {{"fail1", true, 1}, {"ok1", false, 1}}, false, 0, 20,
                 3, {}},
        HeldCase{"repeat count 0 never runs", {{"fail0", true, 0}}, false, 1, 20, 8, {}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return "case" + std::to_string(info.index); });

class RunDueActionsTest : public ActionFixture {};

// Both actions are due in the same run, and the first is refused. The fake records the refused
// send too, hence two entries.
TEST_F(RunDueActionsTest, FailingActionDoesNotStopTheNextOne) {
  Add(1, true, 1, "first", "nobody");
  Add(1, true, 1, "second", "alice");
  messenger_.refused = {"nobody"};
  test_->Update([](TestFields& t) {
    t.STATUS = 1;
    t.TESTS_SINCE_CHANGE = 1;
  });
  std::string lastMessage;
  RunDueActions(env_, *test_, settings_, lastMessage);
  ASSERT_EQ(messenger_.sent.size(), 2u);
  EXPECT_EQ(messenger_.sent[1].name, "alice");
  // The second action succeeds but does not clear the text of the first, so the failure stays
  // visible after the run.
  EXPECT_EQ(lastMessage, "Net send action failed, error: No such device or address");
}

// One row about the account under which an action runs.
struct AccountCase {
  std::string title;
  int type;
  // The action's own account, which comes before the default unless it is blank.
  std::string user;
  std::string defaultAccount;
  // The account switches in the order they were made. An empty list means that the action ran
  // without any.
  std::vector<std::string> expected;
};

class RunDueActionsAccount : public ActionFixture, public ::testing::WithParamInterface<AccountCase> {};

// The types 3 to 6 send nothing in these tests, so the recorded switches are the evidence that
// RunDueActions prepared the account for them.
TEST_P(RunDueActionsAccount, SwitchesAroundTypesThreeToSix) {
  const AccountCase& c = GetParam();
  auto a = Add(c.type, true, 1, "text", "alice");
  // The action's password differs from the default one set below, so the recorded logon shows
  // which pair was used and that name and password were not mixed.
  a->Update([&](ActionFields& f) {
    f.USERNAME = c.user;
    f.PASSWORD = "apw";
  });
  settings_.DefaultLogOnAs = c.defaultAccount;
  settings_.DefaultLogOnAsPassword = "dpw";
  test_->Update([](TestFields& t) {
    t.STATUS = 1;
    t.TESTS_SINCE_CHANGE = 1;
  });
  std::string lastMessage;
  RunDueActions(env_, *test_, settings_, lastMessage);
  // The full list is compared, so a logon without its revert fails the test. Without the revert,
  // later work would go on under the action's account.
  EXPECT_EQ(imp_.calls, c.expected) << c.title;
}

// The last two rows set both accounts and still expect no switch, because the type alone rules it
// out. A name made of blanks counts as empty, for the action's own account and for the default
// alike.
INSTANTIATE_TEST_SUITE_P(
    Table, RunDueActionsAccount,
    ::testing::Values(
        AccountCase{"own account", 3, "bob", "svc", {"logon bob/apw", "revert"}},
        AccountCase{"default account", 4, "", "DOM\\svc", {"logon DOM\\svc/dpw", "revert"}},
        AccountCase{"blank default is no account", 5, "", "   ", {}},
        AccountCase{"blank own name falls back to the default", 6, "  ", "svc", {"logon svc/dpw", "revert"}},
        AccountCase{"no account at all", 6, "", "", {}},
        AccountCase{"net send runs under the service's account", 1, "bob", "svc", {}},
        AccountCase{"type 7 runs under the service's account", 7, "bob", "svc", {}}),
    [](const ::testing::TestParamInfo<AccountCase>& info) { return "case" + std::to_string(info.index); });

class RunActionTest : public ActionFixture {};

// The list also holds a negative and a very large type, so an unknown number must be ignored and
// not treated as an error.
TEST_F(RunActionTest, TypesWithoutEffectReportSuccess) {
  for (int type : {3, 4, 5, 6, 7, 9, -1, 1000}) {  // 8 is the webhook
    auto a = Add(type, false, 1, "text", "alice");
    // A starting value other than empty shows that the text is left alone and not merely cleared.
    std::string lastMessage = "untouched";
    EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *a, *test_), 0) << type;
    EXPECT_EQ(lastMessage, "untouched") << type;
  }
  EXPECT_TRUE(messenger_.sent.empty());
}

// Running the failure action sets the flag on itself and on the others, whatever their type.
// Running a success action clears its own flag alone, so several success actions can each report
// the same recovery.
TEST_F(RunActionTest, FailureActionArmsEveryActionAndRunningClearsOwnFlag) {
  auto fail = Add(1, true, 1, "down", "alice");
  auto ok = Add(1, false, 1, "up", "alice");
  auto other = Add(7, false, 1, "x");
  // The pointer for the error text may be null here as well.
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *fail, *test_), 0);
  EXPECT_TRUE(fail->FailureNotified());
  EXPECT_TRUE(ok->FailureNotified());
  EXPECT_TRUE(other->FailureNotified());
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *ok, *test_), 0);
  EXPECT_FALSE(ok->FailureNotified());
  EXPECT_TRUE(other->FailureNotified());
}

// The flag records that a failure notice was due and attempted, not that it arrived. Otherwise one
// unreachable recipient would also suppress the recovery notice to the others.
TEST_F(RunActionTest, FailedFailureActionStillArmsSuccessActions) {
  auto fail = Add(1, true, 1, "down", "nobody");
  auto ok = Add(1, false, 1, "up", "alice");
  messenger_.refused = {"nobody"};
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *fail, *test_), 1);
  EXPECT_TRUE(ok->FailureNotified());
}

// The first action has its own target; the second has none and takes DefaultNetSend, which is
// split like any recipient list. That makes three sends from two actions.
TEST_F(RunActionTest, NetSendUsesTargetOrDefaultAndFilledTemplate) {
  auto own = Add(1, true, 3, "<%TEST_NAME%> after <%REPEAT_COUNT%>", "carol");
  auto byDefault = Add(1, true, 3, "x", "");
  settings_.DefaultNetSend = "dave erin";
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *own, *test_), 0);
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *byDefault, *test_), 0);
  ASSERT_EQ(messenger_.sent.size(), 3u);
  EXPECT_EQ(messenger_.sent[0].name, "carol");
  // The number filled in is the action's repeat count, 3, not a counter of the test.
  EXPECT_EQ(messenger_.sent[0].text, "Orbeline says: \r\n\r\nWeb after 3");
  EXPECT_EQ(messenger_.sent[1].name, "dave");
  EXPECT_EQ(messenger_.sent[2].name, "erin");
}

// The mark stands behind the fixed prefix and in front of the filled template.
TEST_F(RunActionTest, ATrialNetMessageStartsWithTheTrialMark) {
  auto own = Add(1, true, 3, "<%TEST_NAME%> down", "carol");
  EXPECT_EQ(RunAction(env_, nullptr, settings_, *own, *test_, ActionRunKind::kTrial), 0);
  ASSERT_EQ(messenger_.sent.size(), 1u);
  EXPECT_EQ(messenger_.sent[0].text, "Orbeline says: \r\n\r\n[Test] Web down");
}

// The bracket around the host is not closed, so the URL cannot be parsed. The error has to come
// back as result 1 with the action's prefix, not as an exception.
TEST_F(RunActionTest, HttpActionWithBadUrlFailsWithoutThrowing) {
  auto a = Add(2, true, 1, "a=1", "http://[::1");
  std::string lastMessage;
  EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *a, *test_), 1);
  EXPECT_EQ(lastMessage.rfind("http action failed, error: ", 0), 0u) << lastMessage;
}

// ---------------------------------------------------------------------------------------------------
// Template filling

struct TemplateCase {
  // Printed when a check fails; the test's name is built from the index.
  std::string title;
  std::string text;
  TestFields test;
  // The repeat count of the action, the one value a template takes from the action instead of the
  // test.
  int repeat;
  std::string expected;
};

// Builds the fields a template can refer to, in one expression for use in the table. A lastTested
// of 0 stands for a test that has not run yet, and kind is left at 4 by rows that do not look at
// it.
TestFields Fields(std::string name, int status, int total, int ok, double lastTested, std::string lastError, int kind = 4) {
  TestFields t;
  t.NAME = std::move(name);
  t.STATUS = status;
  t.TOTAL_TESTS = total;
  t.TOTAL_SUCCESSFUL_TESTS = ok;
  t.LAST_TESTED = lastTested;
  t.LAST_ERROR = std::move(lastError);
  t.COMM_TYPE = kind;
  return t;
}

class FillTemplateTable : public ActionFixture, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(FillTemplateTable, ReplacesTags) {
  const TemplateCase& c = GetParam();
  // Replaces the whole set of fields, so nothing of the fixture's own test shows through in the
  // result.
  test_->Update([&](TestFields& t) { t = c.test; });
  // The action is added for its repeat count; FillTemplate gets the text separately.
  auto a = Add(0, true, c.repeat, c.text);
  EXPECT_EQ(FillTemplate(c.text, *test_, *a), c.expected) << c.title;
}

const double kTenPast = EncodeDateTime(2024, 3, 5, 10, 15, 30);
// Has no time of day, which makes the time tag print the date alone.
const double kMidnight = EncodeDateTime(2024, 3, 5);

// The template is read once from left to right and inserted text is not searched again, so a test
// named like a tag comes out literally. An unknown or unfinished tag stays as written. Uptime is
// successes over runs: 2 of 3 gives 66.67%, and no runs give 0.00% without a division by zero.
// Error details are unescaped only if they end in the search link of an old row; the space before
// that link remains. Other text with entities or markup is inserted unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, FillTemplateTable,
    ::testing::Values(
        TemplateCase{"default failure text",
                     "<%TEST_NAME%> failed at <%TEST_TIME%> after <%REPEAT_COUNT%> failures: <%TEST_ERROR_DETAILS%>",
                     Fields("Web", 1, 10, 7, kTenPast, "Connection refused"), 3,
                     "Web failed at 2024-03-05 10:15:30 after 3 failures: Connection refused"},
        TemplateCase{"an old row's detail text is filled in as plain text", "<%TEST_ERROR_DETAILS%>",
                     Fields("Web", 1, 10, 7, kTenPast, ErrorWithSearchLink("Refused by <a> & \"b\"")), 3,
                     "Refused by <a> & \"b\" "},
        TemplateCase{"a plain detail text stays as it is", "<%TEST_ERROR_DETAILS%>",
                     Fields("Web", 1, 10, 7, kTenPast, "x &amp; <y>"), 3, "x &amp; <y>"},
        TemplateCase{"default success text", "<%TEST_NAME%> succeeded at <%TEST_TIME%> after <%REPEAT_COUNT%> successes.",
                     Fields("Web", 0, 10, 7, kTenPast, "none."), 2, "Web succeeded at 2024-03-05 10:15:30 after 2 successes."},
        TemplateCase{"a name that is a tag is inserted once", "<%TEST_NAME%>",
                     Fields("<%TEST_NAME%>", 0, 0, 0, 0, ""), 1, "<%TEST_NAME%>"},
        TemplateCase{"inserted text is not searched for later tags", "<%TEST_NAME%>/<%REPEAT_COUNT%>",
                     Fields("<%REPEAT_COUNT%>", 0, 0, 0, 0, ""), 4, "<%REPEAT_COUNT%>/4"},
        TemplateCase{"every occurrence", "<%TEST_NAME%><%TEST_NAME%> <%TEST_NAME%>", Fields("ab", 0, 0, 0, 0, ""), 1,
                     "abab ab"},
        TemplateCase{"midnight leaves the time out", "<%TEST_TIME%>", Fields("x", 0, 0, 0, kMidnight, ""), 1,
                     "2024-03-05"},
        TemplateCase{"never tested", "[<%TEST_TIME%>]", Fields("x", 0, 0, 0, 0, ""), 1, "[]"},
        TemplateCase{"kind display name", "<%TEST_TYPE%>", Fields("x", 0, 0, 0, 0, "", 17), 1, "DNS (UDP)"},
        TemplateCase{"unknown kind has no name", "[<%TEST_TYPE%>]", Fields("x", 0, 0, 0, 0, "", 99), 1, "[]"},
        TemplateCase{"status failure", "<%TEST_STATUS%>", Fields("x", 1, 0, 0, 0, ""), 1, "failure"},
        TemplateCase{"configuration failure reads failure", "<%TEST_STATUS%>", Fields("x", 2, 0, 0, 0, ""), 1, "failure"},
        TemplateCase{"status success", "<%TEST_STATUS%>", Fields("x", 0, 0, 0, 0, ""), 1, "success"},
        TemplateCase{"uptime with two decimals", "<%TEST_UPTIME%>", Fields("x", 0, 3, 2, 0, ""), 1, "66.67%"},
        TemplateCase{"uptime of a test that never ran", "<%TEST_UPTIME%>", Fields("x", 0, 0, 0, 0, ""), 1, "0.00%"},
        TemplateCase{"full uptime", "<%TEST_UPTIME%>", Fields("x", 0, 8, 8, 0, ""), 1, "100.00%"},
        TemplateCase{"error details keep the search link", "<%TEST_ERROR_DETAILS%>",
                     Fields("x", 1, 0, 0, 0, "Refused <font size=\"1\"><A HREF=\"q\">(s)</a></font>"), 1,
                     "Refused <font size=\"1\"><A HREF=\"q\">(s)</a></font>"},
        TemplateCase{"tags are case-sensitive", "<%test_name%> <%TEST_NAME", Fields("x", 0, 0, 0, 0, ""), 1,
                     "<%test_name%> <%TEST_NAME"},
        TemplateCase{"unterminated tag stays as it is", "a <% b <%TEST_NAME%", Fields("x", 0, 0, 0, 0, ""), 1,
                     "a <% b <%TEST_NAME%"},
        TemplateCase{"text without tags is unchanged", "plain 100% text", Fields("x", 0, 0, 0, 0, ""), 1,
                     "plain 100% text"},
        TemplateCase{"empty template", "", Fields("x", 0, 0, 0, 0, ""), 1, ""}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace orl::testing
