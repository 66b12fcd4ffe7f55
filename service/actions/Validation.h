#pragma once

#include <string>

namespace orl {

struct ActionFields;
struct TestFields;
struct TSettings;
class TServerConnection;

// Checks that a test is complete enough to run. Returns "" when it is, else the first problem as a
// plain sentence (the page that shows it adds the markup). A test without a valid interval gets INTERVAL 1 (one
// minute) in test. Never throws; contacts nothing. Any thread.
std::string ValidateTest(TestFields& test, const TSettings& settings);
// The same on a record; the interval correction is applied to the record.
std::string ValidateTest(TServerConnection& test, const TSettings& settings);

// Checks that an action is complete enough to run; "" or the first problem as plain text. Any thread.
std::string ValidateAction(const TSettings& settings, const ActionFields& action);

}  // namespace orl
