/*
 * Decides whether a test or an action is complete enough to run and reports the first problem
 * found as a field name with a sentence. A test goes through its name check and then the list of
 * checks that the kind table holds for its COMM_TYPE; an action goes through a switch on its type.
 * Small rule functions return an empty Check when satisfied, so callers chain them and stop at the
 * first one filled. The exported functions either hand out the whole problem or reduce it to its
 * message. Checking a test can also change it, because the interval rule corrects the fields it is
 * given.
 */
#include "service/actions/Validation.h"

#include <cstdint>
#include <optional>

#include "common/TestKind.h"
#include "common/TestKindTable.h"
#include "service/actions/WebhookAction.h"
#include "service/core/ActionFields.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/core/TestFields.h"

namespace orl {
namespace {

using Check = std::optional<ValidationProblem>;  // the field and message of a failed check

// A case-sensitive search for either scheme anywhere in the text, not a parse: what follows the
// scheme is not looked at here.
bool IsUrl(const std::string& s) {
  return s.find("http://") != std::string::npos || s.find("https://") != std::string::npos;
}

Check Problem(const char* field, const char* message) { return ValidationProblem{field, message}; }

// Only the empty string counts as missing; a value made of blanks passes.
Check Required(const std::string& value, const char* field, const char* message) {
  if (value.empty()) return Problem(field, message);
  return std::nullopt;
}

// Longest interval a test may have: one year.
constexpr std::int64_t kMaxIntervalSeconds = std::int64_t{365} * 24 * 60 * 60;

// A test needs an interval of at most a year; one without gets one minute. A negative interval is no
// interval either, and neither is one beyond a year (which is put back to one minute as well).
Check IntervalRule(TestFields& t) {
  // Minutes and seconds are judged together as one total, held in 64 bits like the limit it is
  // compared with.
  const std::int64_t interval = t.IntervalSeconds();
  if (interval > 0 && interval <= kMaxIntervalSeconds) return std::nullopt;
  // The correction is written although the check still fails, so a caller gets both the problem
  // and a changed test and has to store the change itself.
  t.INTERVAL = 1;
  // Seconds are cleared only when they are negative or the total was over the limit of 31,536,000;
  // otherwise they stay beside the new minute.
  if (t.INTERVAL_SECONDS < 0 || interval > kMaxIntervalSeconds) t.INTERVAL_SECONDS = 0;
  return Problem("INTERVAL", "You must specify a test interval of at least 15 seconds");
}

// Shared by the kinds that need a value under every condition and those that need it only from the
// second condition on.
Check FailValueRule(const TestFields& t) {
  return Required(t.FAILCON_TEXT_VALUE, "FAILCON_TEXT_VALUE", "You must specify a fail value for this test");
}

// The expiry condition of the HTTP test counts whole days: digits only, so 0 or more.
Check CertificateDaysRule(const TestFields& t) {
  const std::string& v = t.FAILCON_TEXT_VALUE;
  const auto begin = v.find_first_not_of(" \t");
  const auto end = v.find_last_not_of(" \t");
  // A value of blanks only gives npos for begin, and substr would throw on that, hence the
  // separate empty case. The trimmed copy serves the check alone; the stored text keeps its
  // blanks.
  const std::string days = begin == std::string::npos ? std::string() : v.substr(begin, end - begin + 1);
  // The limit of five digits keeps the number at 99999 or below. " 30 " is trimmed to "30" and
  // passes; "-1" and "1.5" fail on the sign and the point.
  if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos)
    return Problem("FAILCON_TEXT_VALUE", "You must specify the days before expiry as a whole number of 0 or more");
  return std::nullopt;
}

Check PortRule(const TestFields& t) {
  if (t.PORT == 0) return Problem("PORT", "You must specify a port for this test");
  return std::nullopt;
}

// One of the kind's checks.
Check KindRule(KindCheck check, const TestKindInfo& kind, TestFields& t) {
  // There is no default label, so a compiler can warn when a new KindCheck has no case here.
  switch (check) {
    case KindCheck::kAddress: return Required(t.ADDRESS, "ADDRESS", kind.addressMissing);
    case KindCheck::kUrl:
      if (!IsUrl(t.ADDRESS))
        return Problem("ADDRESS", "You must specify a URL (including HTTP:// or HTTPS://) for this test");
      return std::nullopt;
    case KindCheck::kPort: return PortRule(t);
    case KindCheck::kFailValue: return FailValueRule(t);
    // Condition 0 needs no value, so an empty text is a problem only for FAILCON 1 and up.
    case KindCheck::kFailValueAfterFirst: return t.FAILCON > 0 ? FailValueRule(t) : std::nullopt;
    // The number of the expiry condition comes from the kind's table entry; under the other
    // conditions this check accepts whatever the value holds.
    case KindCheck::kCertificateDays: return t.FAILCON == kind.daysCondition ? CertificateDaysRule(t) : std::nullopt;
    case KindCheck::kEventLog:
      return Required(t.EVENT_LOG_TYPE, "EVENT_LOG_TYPE", "You must choose an event log for this test");
    case KindCheck::kServiceName:
      return Required(t.SERVICE_NAME, "SERVICE_NAME", "You must specify a service name for this test");
    case KindCheck::kPerformanceObject:
      return Required(t.PERF_OBJECT, "PERF_OBJECT", "You must specify a performance object for this test");
    case KindCheck::kPerformanceCounter:
      return Required(t.PERF_COUNTER, "PERF_COUNTER", "You must specify a performance counter for this test");
    case KindCheck::kInterval: return IntervalRule(t);
  }
  return std::nullopt;
}

// The name, then the kind's checks from the table in their order; unknown kinds have nothing to check.
Check CheckTest(TestFields& t) {
  // The name comes first, ahead of the table, so it is required even for a kind the table does not
  // know.
  if (t.NAME.empty()) return Problem("NAME", "You must specify a name for your test");
  const TestKindInfo* kind = TestKindTable::Find(t.COMM_TYPE);
  if (!kind) return std::nullopt;
  // The order in the table decides which problem the user sees. Checks behind the first failure do
  // not run: a test with an empty name keeps its invalid interval until the name is filled in.
  for (const KindCheck check : kind->checks)
    if (auto c = KindRule(check, *kind, t)) return c;
  return std::nullopt;
}

// RunDueActions starts an action when this count equals TESTS_SINCE_CHANGE, and RunHeldActions
// skips counts below 1.
Check RepeatRule(const ActionFields& a) {
  if (a.REPEAT_COUNT <= 0) return Problem("REPEAT_COUNT", "You must have a repeat count of at least 1 for this action to perform properly");
  return std::nullopt;
}

// E-mail and network-message actions: a recipient (or the default one), a text and a repeat count.
Check RecipientAction(const ActionFields& a, const std::string& defaultRecipient, const char* detailMessage) {
  // USE_DEFAULT selects which recipient must exist: the one from the settings, with TARGET
  // ignored, or the action's own TARGET.
  if (a.USE_DEFAULT && defaultRecipient.empty())
    return Problem("USE_DEFAULT",
                   "You do not have a default recipient specified in your settings. Click here to set your defaults.");
  if (!a.USE_DEFAULT && a.TARGET.empty()) return Problem("TARGET", "You must specify a recipient for this action");
  if (auto c = Required(a.DETAIL, "DETAIL", detailMessage)) return c;
  return RepeatRule(a);
}

// Each case checks the fields its type depends on and leaves the repeat count for last, so a
// missing target or text is reported before a bad count. Webhooks are handed to their own check.
Check CheckAction(const TSettings& s, const ActionFields& a) {
  switch (ActionTypeOf(a.TYPE)) {
    case ActionType::kSendEmail:
      return RecipientAction(a, s.DefaultEmail,
                             "You must specify some text for your email for this action to make sense to the recipient");
    case ActionType::kNetSend:
      return RecipientAction(
          a, s.DefaultNetSend,
          "You must specify some text for your message for this action to make sense to the recipient.");
    case ActionType::kHttpRequest:
      if (auto c = Required(a.TARGET, "TARGET", "You must specify a URL for this action to work properly")) return c;
      if (!IsUrl(a.TARGET)) return Problem("TARGET", "You must specify a URL (including HTTP:// or HTTPS://) for this action");
      return RepeatRule(a);
    case ActionType::kLocalLogFile:
      if (auto c = Required(a.TARGET, "TARGET", "You must specify a file name for this action to work properly")) return c;
      if (auto c = Required(a.DETAIL, "DETAIL", "You must specify some text for your log entry for this action to have any results"))
        return c;
      return RepeatRule(a);
    case ActionType::kRebootMachine:
      if (auto c = Required(a.TARGET, "TARGET", "You must specify a target machine for this action to work properly")) return c;
      return RepeatRule(a);
    case ActionType::kRestartService:
      if (auto c = Required(a.DETAIL, "DETAIL", "You must specify a service name for this action to work properly")) return c;
      return RepeatRule(a);
    case ActionType::kRunBatchFile:
      if (auto c = Required(a.TARGET, "TARGET", "You must specify a file name for this action to work properly")) return c;
      return RepeatRule(a);
    case ActionType::kWebhook:
      return CheckWebhookAction(a);
    default:  // type 7 and unknown types have nothing to check
      return std::nullopt;
  }
}

}  // namespace

std::optional<ValidationProblem> CheckTestFields(TestFields& test) { return CheckTest(test); }

std::optional<ValidationProblem> CheckActionFields(const TSettings& settings, const ActionFields& action) {
  return CheckAction(settings, action);
}

// The settings take no part in the result; the correction of the interval reaches the caller
// through test.
std::string ValidateTest(TestFields& test, const TSettings& /*settings*/) {
  const Check c = CheckTest(test);
  return c ? c->message : std::string();
}

// Checks a copy of the record's fields and afterwards carries over only the interval.
std::string ValidateTest(TServerConnection& test, const TSettings& settings) {
  TestFields fields = test.Get();
  const int interval = fields.INTERVAL;
  const int seconds = fields.INTERVAL_SECONDS;
  const std::string message = ValidateTest(fields, settings);
  // The record is updated only when the rule changed something, and only in these two fields, so
  // changes made to other fields since Get are not overwritten by the older copy.
  if (fields.INTERVAL != interval || fields.INTERVAL_SECONDS != seconds)
    test.Update([&](TestFields& t) {
      t.INTERVAL = fields.INTERVAL;
      t.INTERVAL_SECONDS = fields.INTERVAL_SECONDS;
    });
  return message;
}

// An empty string means the action passed; the name of the field at fault is dropped here, and
// CheckActionFields keeps it.
std::string ValidateAction(const TSettings& settings, const ActionFields& action) {
  const Check c = CheckAction(settings, action);
  return c ? c->message : std::string();
}

}  // namespace orl
