#pragma once

#include <optional>
#include <string>

namespace orl {

struct ActionFields;
struct TestFields;
struct TSettings;
class TServerConnection;

// A refused test or action: the stored column at fault (such as "ADDRESS") and the plain sentence the
// editors show for it.
struct ValidationProblem {
  std::string field;
  std::string message;
};

// The checks of the test editor and the JSON API: nothing when the test is complete enough to run,
// else its first problem. A test without a valid interval gets INTERVAL 1 (one minute) in test, as
// ValidateTest does. Never throws; contacts nothing. Any thread.
std::optional<ValidationProblem> CheckTestFields(TestFields& test);
// The same for an action (the action editor's checks). Any thread.
std::optional<ValidationProblem> CheckActionFields(const TSettings& settings, const ActionFields& action);

// Checks that a test is complete enough to run. Returns "" when it is, else the first problem as a
// plain sentence (the page that shows it adds the markup). A test without a valid interval gets INTERVAL 1 (one
// minute) in test. Never throws; contacts nothing. Any thread.
std::string ValidateTest(TestFields& test, const TSettings& settings);
// The same on a record; the interval correction is applied to the record.
std::string ValidateTest(TServerConnection& test, const TSettings& settings);

// Checks that an action is complete enough to run; "" or the first problem as plain text. Any thread.
std::string ValidateAction(const TSettings& settings, const ActionFields& action);

}  // namespace orl
