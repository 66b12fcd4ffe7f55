// The controller's reading, starting and stopping of the service, with a fake manager and fake time.
#include <gtest/gtest.h>

#include "controller/tests/FakeServiceManager.h"
#include "controller/ServiceControl.h"

namespace orl {
namespace {

struct MenuCase {
  int state;
  bool start;
  bool stop;
  const char* hint;
};

// Codes 0 and 100 give an empty optional, while -1 gives a view with both actions off and its own
// hint, so a failed query and a missing service stay apart.
TEST(ServiceControl, MenuFollowsTheStateTable) {
  const MenuCase cases[] = {
      {1, true, false, "The service is not running."},      {2, false, false, "The service is starting."},
      {3, false, false, "The service is stopping."},        {4, false, true, "The service is running."},
      {5, false, false, "The service continue is pending."}, {6, false, false, "The service pause is pending."},
      {7, true, true, "The service is paused."},            {-1, false, false, "The service was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto view = ServiceControl::MenuStateFor(c.state);
    // Stops the test before an empty optional would be dereferenced.
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->startEnabled, c.start);
    EXPECT_EQ(view->stopEnabled, c.stop);
    EXPECT_EQ(view->hint, c.hint);
  }
  EXPECT_FALSE(ServiceControl::MenuStateFor(0).has_value()) << "a failed query changes nothing";
  EXPECT_FALSE(ServiceControl::MenuStateFor(100).has_value());
}

// The members are built in this order: the sleeper keeps a reference to the manager whose clock it
// moves, and the control is given both, so the manager has to come first.
class ServiceControlTest : public ::testing::Test {
 protected:
  testing::FakeServiceManager manager;
  testing::FakeSleeper sleeper{manager};
  ServiceControl control{manager, sleeper, "ORLWeb"};
};

TEST_F(ServiceControlTest, StatusOfAReachableServiceNeedsOneQuery) {
  manager.state = 4;
  EXPECT_EQ(control.GetServiceStatus(), 4);
  manager.state = 7;
  EXPECT_EQ(control.GetServiceStatus(), 7);
  EXPECT_EQ(manager.queries, 2);
  EXPECT_EQ(sleeper.sleptMs, 0);
}

TEST_F(ServiceControlTest, UnknownServiceIsNotFoundAtOnce) {
  manager.installed = false;
  EXPECT_EQ(control.GetServiceStatus(), -1);
  EXPECT_EQ(sleeper.sleptMs, 0);
}

// Six queries with pauses only between them would sleep 5000 ms; the expected 6000 ms include one
// more pause after the last failed query.
TEST_F(ServiceControlTest, UnreachableManagerIsTriedSixTimesOneSecondApart) {
  manager.managerDown = true;
  EXPECT_EQ(control.GetServiceStatus(), -1);
  EXPECT_EQ(manager.queries, 6);
  EXPECT_EQ(sleeper.sleptMs, 6000);
}

// The fake answers 100 twice while it counts unreachableQueries down to 0, so the third query
// gives state 1 after two pauses of 1000 ms.
TEST_F(ServiceControlTest, ManagerThatAnswersOnTheThirdTryGivesTheState) {
  manager.unreachableQueries = 2;
  manager.state = 1;
  EXPECT_EQ(control.GetServiceStatus(), 1);
  EXPECT_EQ(manager.queries, 3);
  EXPECT_EQ(sleeper.sleptMs, 2000);
}

struct WaitCase {
  const char* name;
  bool start;
  int initial;
  int delaySeconds;  // < 0: never gets there
  const char* message;
  long long sleptMs;
  int finalState;
};

// The fake changes its state only inside a query, once its clock has reached the set delay. A
// start with a delay of 20 is seen running after 20 s and passes. With a delay of 21 the clock
// also reaches 21, but no query follows the last pause, so the state is still 2 and the call
// reports the failure. A stop has the same edge between 5 and 6 s.
TEST_F(ServiceControlTest, StartAndStopWaitForTheirStateWithinTheirTimeOuts) {
  const WaitCase cases[] = {
      {"start in 5 s", true, 1, 5, "", 5000, 4},
      {"start just in time", true, 1, 20, "", 20000, 4},
      {"start never", true, 1, -1, "The Orbeline Service could not be started.", 21000, 2},
      {"start too late", true, 1, 21, "The Orbeline Service could not be started.", 21000, 2},
      {"start of a running service", true, 4, 3, "", 0, 4},
      {"stop in 2 s", false, 4, 2, "", 2000, 1},
      {"stop just in time", false, 4, 5, "", 5000, 1},
      {"stop too late", false, 4, 6, "The Orbeline Service could not be stopped.", 6000, 3},
      {"stop never", false, 4, -1, "The Orbeline Service could not be stopped.", 6000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh objects for each case, since the fake's clock, its requests and the time slept add up
    // over calls.
    testing::FakeServiceManager m;
    testing::FakeSleeper s{m};
    ServiceControl sc{m, s, "ORLWeb"};
    m.state = c.initial;
    m.startSeconds = m.stopSeconds = c.delaySeconds;
    EXPECT_EQ(c.start ? sc.StartService() : sc.StopService(), c.message);
    EXPECT_EQ(s.sleptMs, c.sleptMs);
    EXPECT_EQ(m.state, c.finalState);
    // A start of a running service is sent too: the fake notes the request before it looks at the
    // state, and the wait then ends without a pause.
    ASSERT_EQ(m.requests.size(), 1u);
    EXPECT_EQ(m.requests[0], c.start ? "start" : "stop");
  }
}

TEST_F(ServiceControlTest, StartOfAServiceThatCannotBeOpenedDoesNothingAndSaysNothing) {
  manager.installed = false;
  EXPECT_EQ(control.StartService(), "");
  // The control looks at the service before it sends a request; the fake would have recorded one
  // even while answering "unavailable".
  EXPECT_TRUE(manager.requests.empty());
  EXPECT_EQ(sleeper.sleptMs, 0);

  testing::FakeServiceManager down;
  testing::FakeSleeper downSleeper{down};
  ServiceControl downControl{down, downSleeper, "ORLWeb"};
  down.managerDown = true;
  EXPECT_EQ(downControl.StopService(), "");
  EXPECT_TRUE(down.requests.empty());
  EXPECT_EQ(downSleeper.sleptMs, 6000) << "six attempts to open the manager, 1 s apart";
}

}  // namespace
}  // namespace orl
