/*
 * Checks record objects in memory: the state worked out from status, run count and actions, the
 * largest repeat count of the success actions, and what a new record starts with. Make builds a
 * test from plain numbers, and a table of cases holds the expected answers. The engine gets a
 * folder path that does not exist and is not started, so nothing checked here may depend on a
 * stored row.
 */
#include <gtest/gtest.h>

#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"

namespace orl {
namespace {

struct ActionSpec {
  bool condition;  // true: failure action
  int repeat;
};

class RecordRulesTest : public ::testing::Test {
 protected:
  std::shared_ptr<TServerConnection> Make(int status, int since, std::vector<ActionSpec> actions) {
    auto t = std::make_shared<TServerConnection>(engine_);
    t->Update([&](TestFields& f) {
      f.STATUS = status;
      f.TESTS_SINCE_CHANGE = since;
    });
    for (const auto& a : actions) {
      auto action = std::make_shared<TTestAction>();
      action->Update([&](ActionFields& f) {
        f.CONDITION = a.condition;
        f.REPEAT_COUNT = a.repeat;
      });
      t->AddAction(action);
    }
    return t;
  }
  // Declared before engine_, whose initializer uses it: members are built in the order of
  // declaration and destroyed in reverse.
  testing::FakeClock clock_;
  TDBServer engine_{"/nonexistent", clock_};
};

TEST_F(RecordRulesTest, StateAndDependencyTable) {
  struct Case {
    int status, since;
    std::vector<ActionSpec> actions;
    // 0 and 2 are a settled pass and failure, 1 is a change still waiting for its repeat count.
    // While it waits, down keeps the old side: false for {1, 2, {{true, 3}}}, true for {0, 1,
    // {{false, 2}}}.
    int state;
    bool down;
  } cases[] = {
      {1, 1, {}, 2, true},                       // failed, no actions
      {0, 1, {}, 0, false},                      // passed, no actions
      {1, 1, {{true, 3}}, 1, false},             // failure not yet confirmed
      {1, 2, {{true, 3}}, 1, false},
      {1, 3, {{true, 3}}, 2, true},              // third consecutive failure
      {1, 4, {{true, 3}}, 2, true},
      {0, 1, {{false, 2}}, 1, true},             // recovery not yet confirmed
      {0, 2, {{false, 2}}, 0, false},
      {1, 1, {{false, 5}}, 2, true},             // a success action does not hold a failure
      {0, 1, {{true, 5}}, 0, false},             // a failure action does not hold a pass
      {1, 1000, {{true, 999}, {false, 999}}, 2, true},  // right after a reset nothing is pending
      {0, 1000, {{true, 999}, {false, 999}}, 0, false},
      {-1, 1, {{false, 3}}, 1, true},            // values of 0 and below count as passed
  };
  for (const auto& c : cases) {
    const auto t = Make(c.status, c.since, c.actions);
    EXPECT_EQ(t->GetConnectionStatus(), c.state) << "status " << c.status << " since " << c.since;
    EXPECT_EQ(t->DependencyIsDown(), c.down) << "status " << c.status << " since " << c.since;
  }
}

TEST_F(RecordRulesTest, MaxSuccessRepeatCountLooksAtSuccessActionsOnly) {
  EXPECT_EQ(Make(0, 1, {})->MaxSuccessRepeatCount(), 0);
  // The failure action has the largest count, 9, so a result of 4 proves that it was skipped.
  EXPECT_EQ(Make(0, 1, {{true, 9}, {false, 2}, {false, 4}})->MaxSuccessRepeatCount(), 4);
}

TEST_F(RecordRulesTest, NewRecordsAndTheModifiedRule) {
  TTestAction action;
  const ActionFields a = action.Get();
  EXPECT_EQ(a.TYPE, 0);
  EXPECT_TRUE(a.CONDITION);
  EXPECT_EQ(a.REPEAT_COUNT, 3);
  EXPECT_TRUE(a.USE_DEFAULT);
  EXPECT_TRUE(action.Modified());
  EXPECT_FALSE(action.FailureNotified());

  TServerConnection test(engine_);
  EXPECT_FALSE(test.Modified());
  EXPECT_TRUE(test.Actions().empty());
  // The GUID has to be set before AddAction, which copies it into the action's PARENT_GUID.
  test.Update([](TestFields& f) { f.GUID = "{T}"; });
  EXPECT_TRUE(test.Modified());

  auto added = std::make_shared<TTestAction>();
  test.AddAction(added);
  EXPECT_EQ(added->Get().PARENT_GUID, "{T}");
  // 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(added->Get().GUID.size(), 38u);
  EXPECT_EQ(added->Engine(), &engine_);
  EXPECT_TRUE(added->Modified());
}

}  // namespace
}  // namespace orl
