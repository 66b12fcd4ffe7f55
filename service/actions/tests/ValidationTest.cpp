/*
 * Checks ValidateTest and ValidateAction by running tables of cases through them and comparing the
 * exact sentence returned, where an empty one means acceptable. Each test case starts from a
 * record that passes for its kind and applies a small change to it, so the expected sentence can
 * be traced to that change. Action cases are spelled out in full instead, together with the
 * default recipients in the settings. ValidateTest may also correct the interval it is given, so
 * the test tables check that value after the call, and a separate fixture checks it on a stored
 * record.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "service/actions/Validation.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/core/ActionFields.h"
#include "service/core/TSettings.h"
#include "service/core/TestFields.h"

namespace orl::testing {
namespace {

// Validation gives plain sentences; the pages add the markup.
std::string Red(const std::string& m) { return m; }

// Expected for intervals that are too long as well as for those that are too short or missing.
const char kInterval[] = "You must specify a test interval of at least 15 seconds";
const char kFailValue[] = "You must specify a fail value for this test";
const char kPort[] = "You must specify a port for this test";
// Expected only for kind 4 with FAILCON 4: "2.5", "-1" and "soon" give it, while "0" and "30"
// pass. With FAILCON 1 the same "soon" is accepted, as the value is then free text.
const char kDays[] = "You must specify the days before expiry as a whole number of 0 or more";

// A test of a kind that passes every check; each case then breaks it.
TestFields Complete(int kind) {
  // Fills the fields of all kinds at once, so a single base serves the whole table. FAILCON and
  // INTERVAL_SECONDS keep the defaults of TestFields, and the cases titled FAILCON 0 depend on
  // that.
  TestFields t;
  t.NAME = "n";
  t.COMM_TYPE = kind;
  t.ADDRESS = "http://host/";
  t.PORT = 80;
  // In minutes. It equals the default of intervalAfter, so a case that leaves the interval alone
  // expects it back unchanged.
  t.INTERVAL = 1;
  t.FAILCON_TEXT_VALUE = "1";
  t.EVENT_LOG_TYPE = "System";
  t.SERVICE_NAME = "cron";
  t.PERF_OBJECT = "Memory";
  t.PERF_COUNTER = "Available Bytes";
  return t;
}

// One row of the table: change is applied to Complete(kind) before validation, so it holds only
// what differs from an acceptable test.
struct TestCase {
  std::string title;
  int kind;
  std::function<void(TestFields&)> change;
  std::string expected;  // message without markup; empty = acceptable
  // INTERVAL after validation, in minutes. The default 1 fits both an untouched interval and one
  // that was refused and reset; a row needs its own value when another interval is accepted, such
  // as 0 minutes with 30 seconds.
  int intervalAfter = 1;
};

// Carries no state of its own; each row builds its record inside the test body, so rows can't
// influence each other.
class ValidateTestTable : public ::testing::TestWithParam<TestCase> {};

// When several things are wrong, only the first problem is reported. The row with no name, no
// address and port 0 expects just the sentence about the name, which pins the order of the checks.
TEST_P(ValidateTestTable, GivesTheFirstProblem) {
  const TestCase& c = GetParam();
  TestFields t = Complete(c.kind);
  c.change(t);
  // The title goes into the failure text because the generated test names are just case0, case1
  // and so on. Those numbers follow the position in the table, so inserting a row renumbers the
  // ones after it.
  EXPECT_EQ(ValidateTest(t, TSettings{}), c.expected.empty() ? "" : Red(c.expected)) << c.title;
  // Checked for accepted rows too, which shows that validation leaves a good interval as it was.
  EXPECT_EQ(t.INTERVAL, c.intervalAfter) << c.title;
}

// Takes a pointer to member, so one helper serves every string field. The closure keeps its own
// copies of field and value and can therefore outlive this call inside a TestCase.
auto Set(std::string TestFields::*field, std::string value) {
  return [field, value](TestFields& t) { t.*field = value; };
}
// The same for integer fields; a separate name keeps the choice between text and number plain in
// the table.
auto SetInt(int TestFields::*field, int value) {
  return [field, value](TestFields& t) { t.*field = value; };
}
// Clears only the minutes. Rows that want an interval made of seconds alone add INTERVAL_SECONDS
// through All.
auto NoInterval() {
  return [](TestFields& t) { t.INTERVAL = 0; };
}
// Joins several changes into one. The fold over the comma operator runs them from left to right,
// so if two touch the same field the later one wins.
template <class... F>
auto All(F... fs) {
  // The changes are captured by copy and are const in here, so each must be callable as const; a
  // mutable lambda would not compile.
  return [=](TestFields& t) { (fs(t), ...); };
}
// For rows that expect the complete record to pass as it stands.
const auto kNothing = [](TestFields&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateTestTable,
    ::testing::Values(
        TestCase{"complete disk test", 0, kNothing, ""},
        TestCase{"no name beats everything", 4,
                 All(Set(&TestFields::NAME, ""), Set(&TestFields::ADDRESS, ""), SetInt(&TestFields::PORT, 0)),
                 "You must specify a name for your test"},
        TestCase{"a name of blanks is a name", 18, Set(&TestFields::NAME, "  "), ""},
        TestCase{"disk without fail value", 0, Set(&TestFields::FAILCON_TEXT_VALUE, ""), kFailValue},
        TestCase{"disk without interval gets one minute", 0, NoInterval(), kInterval, 1},
        TestCase{"seconds alone are an interval", 0, All(NoInterval(), SetInt(&TestFields::INTERVAL_SECONDS, 30)), "", 0},
        TestCase{"negative interval is no interval", 12,
                 All(NoInterval(), SetInt(&TestFields::INTERVAL_SECONDS, -30)), kInterval, 1},
        TestCase{"a year is the longest interval", 12, SetInt(&TestFields::INTERVAL, 365 * 24 * 60), "", 365 * 24 * 60},
        TestCase{"a year and a second is too long", 12,
                 All(SetInt(&TestFields::INTERVAL, 365 * 24 * 60), SetInt(&TestFields::INTERVAL_SECONDS, 1)), kInterval,
                 1},
        TestCase{"minutes that overflow 32 bits as seconds", 12, SetInt(&TestFields::INTERVAL, 2147483647), kInterval,
                 1},
        TestCase{"minutes that wrap to a small positive interval", 12, SetInt(&TestFields::INTERVAL, 71582789), kInterval,
                 1},
        TestCase{"seconds beyond a year", 0, All(NoInterval(), SetInt(&TestFields::INTERVAL_SECONDS, 2147483647)),
                 kInterval, 1},
        TestCase{"event log", 1, Set(&TestFields::EVENT_LOG_TYPE, ""), "You must choose an event log for this test"},
        TestCase{"event log fail value", 1, Set(&TestFields::FAILCON_TEXT_VALUE, ""), kFailValue},
        TestCase{"file name", 2, Set(&TestFields::ADDRESS, ""), "You must specify a filename for this test"},
        TestCase{"ftp site", 3, Set(&TestFields::ADDRESS, ""), "You must specify an ftp site for this test"},
        TestCase{"ftp port", 3, SetInt(&TestFields::PORT, 0), kPort},
        TestCase{"ftp interval", 3, NoInterval(), kInterval, 1},
        TestCase{"http scheme in capitals", 4, Set(&TestFields::ADDRESS, "HTTP://host/"),
                 "You must specify a URL (including HTTP:// or HTTPS://) for this test"},
        TestCase{"https anywhere in the text", 4, Set(&TestFields::ADDRESS, "see https://host"), ""},
        TestCase{"http port", 4, SetInt(&TestFields::PORT, 0), kPort},
        TestCase{"http FAILCON 0 needs no fail value", 4, Set(&TestFields::FAILCON_TEXT_VALUE, ""), ""},
        TestCase{"http FAILCON 0 needs an interval", 4, All(Set(&TestFields::FAILCON_TEXT_VALUE, ""), NoInterval()),
                 kInterval, 1},
        TestCase{"http FAILCON 1 needs a fail value", 4,
                 All(SetInt(&TestFields::FAILCON, 1), Set(&TestFields::FAILCON_TEXT_VALUE, "")), kFailValue},
        TestCase{"http FAILCON 3 needs an interval", 4, All(SetInt(&TestFields::FAILCON, 3), NoInterval()), kInterval, 1},
        TestCase{"http expiry within 30 days", 4, All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "30")), ""},
        TestCase{"http expiry within 0 days", 4, All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "0")), ""},
        TestCase{"http expiry needs a fail value", 4, All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "")),
                 kFailValue},
        TestCase{"http expiry days are whole", 4, All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "2.5")),
                 kDays},
        TestCase{"http expiry days are not negative", 4,
                 All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "-1")), kDays},
        TestCase{"http expiry days are a number", 4,
                 All(SetInt(&TestFields::FAILCON, 4), Set(&TestFields::FAILCON_TEXT_VALUE, "soon")), kDays},
        TestCase{"http text conditions keep any text", 4,
                 All(SetInt(&TestFields::FAILCON, 1), Set(&TestFields::FAILCON_TEXT_VALUE, "soon")), ""},
        TestCase{"service name", 5, Set(&TestFields::SERVICE_NAME, ""), "You must specify a service name for this test"},
        TestCase{"oracle", 6, Set(&TestFields::ADDRESS, ""), "You must specify an Oracle server for this test"},
        TestCase{"oracle port", 6, SetInt(&TestFields::PORT, 0), kPort},
        TestCase{"performance object", 7, Set(&TestFields::PERF_OBJECT, ""),
                 "You must specify a performance object for this test"},
        TestCase{"performance counter", 7, Set(&TestFields::PERF_COUNTER, ""),
                 "You must specify a performance counter for this test"},
        TestCase{"performance fail value", 7, Set(&TestFields::FAILCON_TEXT_VALUE, ""), kFailValue},
        TestCase{"ping target", 8, Set(&TestFields::ADDRESS, ""), "You must specify a ping target for this test"},
        TestCase{"ping needs no port", 8, SetInt(&TestFields::PORT, 0), ""},
        TestCase{"pop3 server", 9, Set(&TestFields::ADDRESS, ""), "You must specify a POP3 server for this test"},
        TestCase{"pop3 port", 9, SetInt(&TestFields::PORT, 0), kPort},
        TestCase{"pop3 FAILCON 0 needs an interval", 9, NoInterval(), kInterval, 1},
        TestCase{"pop3 FAILCON 0 needs no fail value", 9, Set(&TestFields::FAILCON_TEXT_VALUE, ""), ""},
        TestCase{"pop3 FAILCON 2 needs a fail value", 9,
                 All(SetInt(&TestFields::FAILCON, 2), Set(&TestFields::FAILCON_TEXT_VALUE, "")), kFailValue},
        TestCase{"sql server", 10, Set(&TestFields::ADDRESS, ""), "You must specify a SQL server for this test"},
        TestCase{"smtp server", 11, Set(&TestFields::ADDRESS, ""), "You must specify an SMTP server for this test"},
        TestCase{"tcp address", 12, Set(&TestFields::ADDRESS, ""), "You must specify an address for this test"},
        TestCase{"telnet address", 13, Set(&TestFields::ADDRESS, ""), "You must specify an address for this test"},
        TestCase{"telnet port", 13, SetInt(&TestFields::PORT, 0), kPort},
        TestCase{"news server", 14, Set(&TestFields::ADDRESS, ""), "You must specify a news server for this test"},
        TestCase{"news interval", 14, NoInterval(), kInterval, 1},
        TestCase{"dns with nothing at all", 17,
                 All(Set(&TestFields::ADDRESS, ""), SetInt(&TestFields::PORT, 0), NoInterval()), "", 0},
        TestCase{"unknown kind", 42, All(Set(&TestFields::ADDRESS, ""), NoInterval()), "", 0}),
    [](const ::testing::TestParamInfo<TestCase>& info) { return "case" + std::to_string(info.index); });

// Uses the record and settings of ActionFixture, where the table above works on bare TestFields.
class ValidateRecord : public ActionFixture {};

// Covers the overload that takes the record itself: the corrected interval must be written back to
// it, not just to a copy of its fields.
TEST_F(ValidateRecord, CorrectsTheIntervalOfTheRecord) {
  // Replaces all the fields in one update, so nothing the fixture put there can affect the result.
  test_->Update([](TestFields& t) {
    t = Complete(0);
    t.INTERVAL = 0;
  });
  EXPECT_EQ(ValidateTest(*test_, settings_), Red(kInterval));
  // Read again through Get after the call, so this sees what the record now holds.
  EXPECT_EQ(test_->Get().INTERVAL, 1);
}

// The two defaults are separate because each kind of message looks only at its own: a net send
// with just the e-mail default set still gets kNoDefault.
struct ActionCase {
  std::string title;
  ActionFields action;
  std::string defaultEmail;
  std::string defaultNetSend;
  std::string expected;
};

// The defaults, one repeat and no default recipient, are the acceptable ones, so a row names them
// only when they matter to it.
ActionFields Action(int type, std::string target, std::string detail, int repeat = 1, bool useDefault = false) {
  ActionFields a;
  a.TYPE = type;
  a.TARGET = std::move(target);
  a.DETAIL = std::move(detail);
  a.REPEAT_COUNT = repeat;
  a.USE_DEFAULT = useDefault;
  return a;
}

// Expected for a repeat count of 0 and for a negative one such as -2.
const char kRepeat[] = "You must have a repeat count of at least 1 for this action to perform properly";
const char kNoDefault[] =
    "You do not have a default recipient specified in your settings. Click here to set your defaults.";

// Like the table for tests, but validation of an action has no field to correct, so only the
// sentence is compared.
class ValidateActionTable : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ValidateActionTable, GivesTheFirstProblem) {
  const ActionCase& c = GetParam();
  // Fresh settings for each row; apart from the two recipients they keep their defaults.
  TSettings s;
  s.DefaultEmail = c.defaultEmail;
  s.DefaultNetSend = c.defaultNetSend;
  EXPECT_EQ(ValidateAction(s, c.action), c.expected.empty() ? "" : Red(c.expected)) << c.title;
}

// Rows with several faults fix the order of the checks. Action(0, "", "", 0, true) without a
// default e-mail lacks a target, a text and a repeat count, yet expects kNoDefault. A default that
// is set doesn't help unless the action asks for it: an empty target with "ops@b" in the settings
// still has no recipient. Type 5 with an empty target and repeat 0 expects kRepeat, so the missing
// target isn't reported there. Types 7 and 12 pass with everything empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateActionTable,
    ::testing::Values(
        ActionCase{"complete e-mail", Action(0, "a@b", "t"), "", "", ""},
        ActionCase{"default wanted but none set beats an empty target", Action(0, "", "", 0, true), "", "", kNoDefault},
        ActionCase{"default wanted and set", Action(0, "", "t", 1, true), "ops@b", "", ""},
        ActionCase{"no recipient", Action(0, "", "t"), "ops@b", "", "You must specify a recipient for this action"},
        ActionCase{"e-mail without text", Action(0, "a@b", ""), "", "",
                   "You must specify some text for your email for this action to make sense to the recipient"},
        ActionCase{"e-mail repeat 0", Action(0, "a@b", "t", 0), "", "", kRepeat},
        ActionCase{"e-mail repeat negative", Action(0, "a@b", "t", -2), "", "", kRepeat},
        ActionCase{"net send uses its own default", Action(1, "", "t", 1, true), "ops@b", "", kNoDefault},
        ActionCase{"net send default set", Action(1, "", "t", 1, true), "", "alice", ""},
        ActionCase{"net send without text", Action(1, "bob", ""), "", "",
                   "You must specify some text for your message for this action to make sense to the recipient."},
        ActionCase{"net send recipient", Action(1, "", "t"), "", "alice", "You must specify a recipient for this action"},
        ActionCase{"http without URL", Action(2, "", ""), "", "", "You must specify a URL for this action to work properly"},
        ActionCase{"http without scheme", Action(2, "host/x", ""), "", "",
                   "You must specify a URL (including HTTP:// or HTTPS://) for this action"},
        ActionCase{"http with empty detail is fine", Action(2, "https://host/x", ""), "", "", ""},
        ActionCase{"http repeat", Action(2, "http://host/x", "", 0), "", "", kRepeat},
        ActionCase{"log file name", Action(3, "", "t"), "", "", "You must specify a file name for this action to work properly"},
        ActionCase{"log text", Action(3, "f", ""), "", "",
                   "You must specify some text for your log entry for this action to have any results"},
        ActionCase{"reboot target", Action(4, "", "t"), "", "",
                   "You must specify a target machine for this action to work properly"},
        ActionCase{"reboot needs no detail", Action(4, "m", ""), "", "", ""},
        ActionCase{"service name in the detail", Action(5, "m", ""), "", "",
                   "You must specify a service name for this action to work properly"},
        ActionCase{"service repeat", Action(5, "", "svc", 0), "", "", kRepeat},
        ActionCase{"batch file", Action(6, "", "t"), "", "", "You must specify a file name for this action to work properly"},
        ActionCase{"batch repeat", Action(6, "f", "", 0), "", "", kRepeat},
        ActionCase{"sms checks nothing", Action(7, "", "", 0), "", "", ""},
        ActionCase{"unknown type checks nothing", Action(12, "", "", 0), "", "", ""}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace orl::testing
