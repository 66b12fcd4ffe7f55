#pragma once

#include <string>

namespace orl {

class Impersonation;
class TServerConnection;
class TTestAction;
struct TSettings;

// What a worker needs to carry out one run of a test besides the record and the settings: the test
// runner, the notification actions and the account switch. main wires the real ones in; tests use
// fakes. Shared by every worker at once, so each member must be callable from any thread. The object
// must outlive every worker thread (also those left running at stop), so main keeps it to the end.
class TestRunServices {
 public:
  virtual ~TestRunServices() = default;

  // Runs the test once and returns the new STATUS (0 condition not met, 1 met or not carried out),
  // having written LAST_ERROR ("none." when the test wrote nothing) and RESULT_VALUE where the kind
  // measures one. sequence is the worker's thread identifier. May block for the network time-outs;
  // an exception escaping it ends the run as a "Thread Exception".
  virtual int RunTest(TServerConnection& test, const TSettings& settings, int sequence) = 0;

  // Runs the test's actions that are due after the run; their outcomes go into lastMessage.
  virtual void RunDueActions(TServerConnection& test, const TSettings& settings, std::string& lastMessage) = 0;

  // After a maintenance window: runs the test's actions whose moment fell on a run it held (from run
  // number heldSince on) and whose condition still holds, each once (see RunHeldActions in
  // service/actions). A runner without actions does nothing.
  virtual void RunHeldActions(TServerConnection& test, const TSettings& settings, int heldSince,
                              std::string& lastMessage) {
    (void)test, (void)settings, (void)heldSince, (void)lastMessage;
  }

  // The account switch of the calling thread, for the kinds that run under an account.
  virtual Impersonation& Accounts() = 0;

  // Runs one action of test once now, on the calling thread, without a worker, as a trial (the
  // action editor's Run Action; the caller does the account switch): what it sends is marked as a
  // test. Returns 0 on success, 1 on failure with the reason (plain text) in reason; never throws.
  // A runner without actions reports failure.
  virtual int RunAction(TTestAction& action, TServerConnection& test, const TSettings& settings,
                        std::string& reason) {
    (void)action, (void)test, (void)settings;
    reason = "No action runner is available.";
    return 1;
  }
};

}  // namespace orl
