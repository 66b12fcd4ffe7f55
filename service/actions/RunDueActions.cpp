#include "service/actions/RunDueActions.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "common/DateTime.h"
#include "common/TestKind.h"
#include "common/VTConstants.h"
#include "service/actions/HttpAction.h"
#include "service/actions/MailAction.h"
#include "service/actions/NetMessageAction.h"
#include "service/actions/WebhookAction.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/core/TTestAction.h"
#include "service/platform/Impersonation.h"

namespace orl {
namespace {

bool IsBlank(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// LAST_TESTED as the time of the notification: "YYYY-MM-DD HH:MM:SS", the time left out when it is
// exactly midnight; empty for a test that was never run.
std::string TemplateTime(double dt) {
  if (dt == 0) return {};
  std::tm tm{};
  int ms = 0;
  DecodeDateTime(dt, tm, &ms);
  char buf[64];
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0 && ms == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Share of successful runs in percent with two decimals; a test that has never run reads "0.00%".
std::string TemplateUptime(int total, int successful) {
  const double percent = total > 0 ? static_cast<double>(successful) / total * 100.0 : 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", percent);
  return buf;
}

// Switches the calling thread to the account of an action of types 3 to 6 for the lifetime of the
// guard: the action's own account when its user name is set, else the default account.
class AccountSwitch {
 public:
  AccountSwitch(Impersonation& imp, const ActionFields& a, const TSettings& settings) : imp_(imp) {
    if (!IsBlank(a.USERNAME)) {
      imp_.LogOnAs(a.USERNAME, a.PASSWORD);
      switched_ = true;
    } else if (!IsBlank(settings.DefaultLogOnAs)) {
      imp_.LogOnAs(settings.DefaultLogOnAs, settings.DefaultLogOnAsPassword);
      switched_ = true;
    }
  }
  ~AccountSwitch() {
    if (switched_) imp_.RevertLogOn();
  }
  AccountSwitch(const AccountSwitch&) = delete;
  AccountSwitch& operator=(const AccountSwitch&) = delete;

 private:
  Impersonation& imp_;
  bool switched_ = false;
};

}  // namespace

std::vector<TemplateTag> TemplateTags(const TServerConnection& test, const TTestAction& action) {
  const TestFields t = test.Get();
  const int repeatCount = action.Read([](const ActionFields& a) { return a.REPEAT_COUNT; });
  // Tags in the order in which they are replaced.
  return {
      {"<%TEST_NAME%>", t.NAME},
      {"<%TEST_TIME%>", TemplateTime(t.LAST_TESTED)},
      {"<%TEST_TYPE%>", TestKindName(t.COMM_TYPE)},
      {"<%TEST_STATUS%>", t.STATUS != 0 ? "failure" : "success"},
      {"<%TEST_UPTIME%>", TemplateUptime(t.TOTAL_TESTS, t.TOTAL_SUCCESSFUL_TESTS)},
      {"<%TEST_ERROR_DETAILS%>", PlainErrorText(t.LAST_ERROR)},
      {"<%REPEAT_COUNT%>", std::to_string(repeatCount), true},
  };
}

std::string FillTemplate(const std::string& text, const TServerConnection& test, const TTestAction& action) {
  const std::vector<TemplateTag> tags = TemplateTags(test, action);
  // One pass: at every "<%" the first tag of the table that starts there is replaced; everything
  // else, including all inserted text, is copied as it is.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find("<%", i);
    if (open == std::string::npos) break;
    out.append(text, i, open - i);
    bool replaced = false;
    for (const TemplateTag& t : tags) {
      if (text.compare(open, t.tag.size(), t.tag) == 0) {
        out += t.value;
        i = open + t.tag.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += "<%";
      i = open + 2;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

int RunAction(const ActionEnvironment& env, std::string* lastMessage, const TSettings& settings,
              TTestAction& action, TServerConnection& test, ActionRunKind kind) {
  const bool trial = kind == ActionRunKind::kTrial;
  const std::string mark = trial ? kTrialMark : "";
  int result = 1;
  bool failureAction = false;
  try {
    action.SetFailureNotified(false);
    const ActionFields a = action.Get();
    failureAction = a.CONDITION;
    switch (ActionTypeOf(a.TYPE)) {
      case ActionType::kSendEmail: {
        const std::string recipients = a.TARGET.empty() ? settings.DefaultEmail : a.TARGET;
        const std::string name = test.Read([](const TestFields& t) { return t.NAME; });
        const std::string subject = mark + name + (a.CONDITION ? " has failed" : " has succeeded") + "...";
        result = SendMailAction(env, lastMessage, recipients, settings, FillTemplate(a.DETAIL, test, action), subject);
        break;
      }
      case ActionType::kNetSend: {
        const std::string recipients = a.TARGET.empty() ? settings.DefaultNetSend : a.TARGET;
        result = SendNetMessage(env, lastMessage, recipients, mark + FillTemplate(a.DETAIL, test, action));
        break;
      }
      case ActionType::kHttpRequest: {
        std::string fields = FillTemplate(a.DETAIL, test, action);
        if (trial) fields += fields.empty() ? "trial=1" : ",trial=1";
        result = SendHttpAction(env, lastMessage, a.TARGET, fields);
        break;
      }
      case ActionType::kWebhook:
        result = RunWebhookAction(env, lastMessage, settings, action, test, trial);
        break;
      default:  // types without an effect on this system report success
        result = 0;
        break;
    }
  } catch (const std::exception& e) {
    if (lastMessage) *lastMessage = std::string("Action failed, error: ") + e.what();
    result = 1;
  } catch (...) {
    if (lastMessage) *lastMessage = "Action failed, error: unknown error";
    result = 1;
  }
  if (failureAction)
    for (const auto& other : test.Actions()) other->SetFailureNotified(true);
  return result;
}

namespace {

// Runs the actions of test whose moment reached(REPEAT_COUNT, test's fields) says has come and whose
// condition the test's STATUS meets (see RunDueActions).
template <typename Reached>
void RunActionsReached(const ActionEnvironment& env, TServerConnection& test, const TSettings& settings,
                       std::string& lastMessage, Reached reached) {
  try {
    const std::vector<std::shared_ptr<TTestAction>> actions = test.Actions();
    bool hasFailureAction = false;
    for (const auto& a : actions)
      if (a->Read([](const ActionFields& f) { return f.CONDITION; })) hasFailureAction = true;

    for (const auto& action : actions) {
      // The test's counters may be changed by a page meanwhile; each action sees them as they are now.
      const TestFields t = test.Get();
      const ActionFields a = action->Get();
      if (!reached(a.REPEAT_COUNT, t)) continue;
      bool due = false;
      if (!a.CONDITION)
        due = t.STATUS == 0 && (action->FailureNotified() || !hasFailureAction);
      else
        due = t.STATUS == 1 || t.STATUS == 2;
      if (!due) continue;

      const ActionType type = ActionTypeOf(a.TYPE);
      if (type == ActionType::kLocalLogFile || type == ActionType::kRebootMachine ||
          type == ActionType::kRestartService || type == ActionType::kRunBatchFile) {
        AccountSwitch account(env.impersonation, a, settings);
        RunAction(env, &lastMessage, settings, *action, test);
      } else {
        RunAction(env, &lastMessage, settings, *action, test);
      }
    }
  } catch (const std::exception& e) {
    lastMessage = std::string("Action failed, error: ") + e.what();
  } catch (...) {
    lastMessage = "Action failed, error: unknown error";
  }
}

}  // namespace

void RunDueActions(const ActionEnvironment& env, TServerConnection& test, const TSettings& settings,
                   std::string& lastMessage) {
  RunActionsReached(env, test, settings, lastMessage,
                    [](int repeatCount, const TestFields& t) { return repeatCount == t.TESTS_SINCE_CHANGE; });
}

void RunHeldActions(const ActionEnvironment& env, TServerConnection& test, const TSettings& settings, int heldSince,
                    std::string& lastMessage) {
  RunActionsReached(env, test, settings, lastMessage, [heldSince](int repeatCount, const TestFields& t) {
    // The run of equal results began with run TOTAL_TESTS - TESTS_SINCE_CHANGE + 1; the action's
    // moment was the run REPEAT_COUNT - 1 later. This run's own moment is RunDueActions' business.
    if (repeatCount < 1 || repeatCount >= t.TESTS_SINCE_CHANGE) return false;
    const long long moment = static_cast<long long>(t.TOTAL_TESTS) - t.TESTS_SINCE_CHANGE + repeatCount;
    return moment >= heldSince;
  });
}

}  // namespace orl
