#pragma once

#include <string>
#include <vector>

#include "service/actions/ActionEnvironment.h"
#include "service/actions/TemplateTag.h"

namespace orl {

class TServerConnection;
class TTestAction;
struct TSettings;

// Runs the actions of test that are due after a run: an action runs when its REPEAT_COUNT equals the
// test's TESTS_SINCE_CHANGE; a failure action when STATUS is 1 or 2, a success action when STATUS is
// 0 and either it was armed by a failure notification or the test has no failure action. Types 3 to 6
// run under the action's account (or the default one). Action outcomes go into lastMessage; a failing
// action does not stop the others. Last messages are plain text;
// whoever shows them escapes them. Never throws. Called on the worker thread that ran the test.
void RunDueActions(const ActionEnvironment& env, TServerConnection& test, const TSettings& settings,
                   std::string& lastMessage);

// After maintenance held a test's actions from its run number heldSince (TOTAL_TESTS counting) up to
// the run before this one: runs the actions whose moment (REPEAT_COUNT equal to TESTS_SINCE_CHANGE)
// fell on one of those held runs and whose condition STATUS still meets now, each once. An action
// whose moment is this run is left to RunDueActions. Never throws. The worker thread that ran the test.
void RunHeldActions(const ActionEnvironment& env, TServerConnection& test, const TSettings& settings, int heldSince,
                    std::string& lastMessage);

// Whether an action run is a real notification or a trial from the action editor.
enum class ActionRunKind { kReal, kTrial };

// The mark that starts what a trial run sends (the mail subject, the network message), so that
// nobody takes it for a real alert.
inline constexpr const char* kTrialMark = "[Test] ";

// Runs one action of test now: clears its FailureNotified, sends the e-mail (0), network message (1),
// HTTP request (2) or webhook (8) — other types do nothing — and, for a failure action, sets FailureNotified on
// every action of the test. A trial starts the mail subject and the network message with kTrialMark
// and adds the form field "trial=1" to the HTTP request; a webhook's test name starts with the mark. Returns 0 on success, 1 on failure.
// lastMessage (null: not wanted) receives the outcome as plain text, on failure its reason. Never
// throws. Any thread.
int RunAction(const ActionEnvironment& env, std::string* lastMessage, const TSettings& settings,
              TTestAction& action, TServerConnection& test, ActionRunKind kind = ActionRunKind::kReal);

// The text with every "<%TAG%>" of the action templates replaced by the facts of test and action.
// Tags are matched case-sensitively, in one pass from left to right; inserted text is never searched
// for tags again. Never fails. Any thread.
std::string FillTemplate(const std::string& text, const TServerConnection& test, const TTestAction& action);

// The tags that FillTemplate replaces, in its order, with their values for test and action
// (REPEAT_COUNT marked as a number). Never fails. Any thread.
std::vector<TemplateTag> TemplateTags(const TServerConnection& test, const TTestAction& action);

}  // namespace orl
