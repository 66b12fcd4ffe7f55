#include <chrono>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "service/engine/CheckThread.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/tests/EngineTestSupport.h"

namespace orl {
namespace {

using testing::EngineFixture;
using testing::Latch;

double At(int hour, int minute, int second, int ms = 0) { return EncodeDateTime(2026, 12, 14, hour, minute, second, ms); }

struct DueCase {
  const char* what;
  bool active;
  std::int64_t intervalSeconds;
  double started;
  double lastTested;
  double now;
  bool due;
};

TEST(IsDueTest, DueTimeTable) {
  const double kNever = 0;
  const DueCase cases[] = {
      {"one minute, at the start", true, 60, At(10, 0, 0), kNever, At(10, 0, 0), true},
      {"one minute, a second early", true, 60, At(10, 0, 0), kNever, At(10, 0, 59), false},
      {"one minute, 10:01:00", true, 60, At(10, 0, 0), kNever, At(10, 1, 0), true},
      {"one minute, late in the due second", true, 60, At(10, 0, 0), kNever, At(10, 1, 0, 999), true},
      {"one minute, 10:01:30", true, 60, At(10, 0, 0), kNever, At(10, 1, 30), false},
      {"one minute, 10:02:00", true, 60, At(10, 0, 0), kNever, At(10, 2, 0), true},
      {"thirty seconds, 10:00:30", true, 30, At(10, 0, 0), kNever, At(10, 0, 30), true},
      {"thirty seconds, 10:00:45", true, 30, At(10, 0, 0), kNever, At(10, 0, 45), false},
      {"thirty seconds, 10:01:00", true, 30, At(10, 0, 0), kNever, At(10, 1, 0), true},
      {"fraction cut off: 59.9 seconds is 59", true, 60, At(10, 0, 0, 400), kNever, At(10, 1, 0, 300), false},
      {"fraction cut off: 60.0 seconds", true, 60, At(10, 0, 0, 400), kNever, At(10, 1, 0, 400), true},
      {"fraction cut off: 60.999 seconds is 60", true, 60, At(10, 0, 0, 400), kNever, At(10, 1, 1, 399), true},
      {"never run: due at once", true, 60, 0, kNever, At(10, 0, 17), true},
      {"inactive: never", false, 60, At(10, 0, 0), kNever, At(10, 1, 0), false},
      {"inactive and never run: never", false, 60, 0, kNever, At(10, 0, 17), false},
      {"interval 0: never", true, 0, At(10, 0, 0), kNever, At(10, 0, 0), false},
      {"interval 0, never run: never", true, 0, 0, kNever, At(10, 0, 0), false},
      {"started in the future: truncating remainder", true, 60, At(10, 2, 0), kNever, At(10, 1, 0), true},
      {"started in the future, off the grid", true, 60, At(10, 2, 0), kNever, At(10, 1, 30), false},
      // A run starts a little after the pass that handed it over; the next pass may fall into the
      // same whole second and must not run it again.
      {"first run started 0.3 s after its pass: next pass", true, 60, At(10, 0, 0, 300), At(10, 0, 0, 300),
       At(10, 0, 1, 0), false},
      {"first run: a second pass in the same second", true, 60, At(10, 0, 0), At(10, 0, 0), At(10, 0, 0, 900), false},
      {"run of 10:01:00 started late in its second: pass at 10:01:00.95", true, 60, At(10, 0, 0), At(10, 1, 0, 200),
       At(10, 1, 0, 950), false},
      {"run of 10:01:00 served: 10:02:00 is due", true, 60, At(10, 0, 0), At(10, 1, 0, 200), At(10, 2, 0), true},
      {"run of the start served: 10:01:00 is due", true, 60, At(10, 0, 0, 300), At(10, 0, 0, 300), At(10, 1, 0, 300),
       true},
      {"reset (LAST_TESTED 0): due at the next pass", true, 60, At(10, 0, 0, 500), kNever, At(10, 0, 0, 900), true},
      {"last run before a reset does not count", true, 60, At(10, 0, 0, 500), At(9, 59, 0), At(10, 0, 1, 0), true},
      {"interval beyond 32 bits of seconds", true, std::int64_t{5000000000}, At(10, 0, 0), At(10, 0, 0), At(10, 1, 0),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TestScheduler::IsDue(c.active, c.intervalSeconds, c.started, c.lastTested, c.now), c.due) << c.what;
}

TEST(IsDueTest, WholeDayOfOneMinuteIntervalsHitsEveryMinuteOnce) {
  // Date-times are doubles: each due second must be found despite rounding of the subtraction, and
  // a pass twice a second (a pass that took long starts the next at once) still runs once per minute.
  const double started = At(10, 0, 0);
  double lastTested = started;
  int runs = 0;
  for (int halfSeconds = 1; halfSeconds < 2 * 86400; ++halfSeconds) {
    const double now = started + halfSeconds * 0.5 * kOneSecond;
    if (TestScheduler::IsDue(true, 60, started, lastTested, now)) {
      ++runs;
      lastTested = now + 0.1 * kOneSecond;  // the run starts after the pass
    }
  }
  EXPECT_EQ(runs, 1439);  // every minute of the day after the first run at 10:00:00
}

// A test of one second anchored where its first pass reached it: every later pass reaches it a few
// milliseconds earlier or later than its grid, as the hand-over of the tests before it varies. Counts
// the due seconds of an hour that ran (each at most once: counted twice would fail too).
int DueSecondsRunInAnHour(std::chrono::milliseconds period) {
  const double kMs = kOneSecond / 1000.0;
  const double started = At(10, 0, 0, 3);  // the first run began 3 ms after its pass
  double lastTested = started;
  int runs = 0;
  long long lastSecond = 0;
  unsigned jitter = 12345;
  for (long long passMs = period.count(); passMs <= 3600 * 1000; passMs += period.count()) {
    jitter = jitter * 1103515245u + 12345u;
    const double reached = At(10, 0, 0) + (passMs + static_cast<int>((jitter >> 16) % 9)) * kMs;  // 0–8 ms late
    if (TestScheduler::IsDue(true, 1, started, lastTested, reached)) {
      const long long second = std::llround((reached - started) / kMs) / 1000;
      if (second == lastSecond) return -1;  // a due second ran twice
      lastSecond = second;
      ++runs;
      lastTested = reached + 1 * kMs;
    }
  }
  return runs;
}

TEST(IsDueTest, PassesOfTheCheckThreadServeEveryDueSecondOfAOneSecondTest) {
  // One pass a second loses the due seconds its jitter steps over; the check thread's period does not.
  EXPECT_LT(DueSecondsRunInAnHour(std::chrono::milliseconds(1000)), 3599 * 99 / 100);
  EXPECT_EQ(DueSecondsRunInAnHour(kSchedulerPassPeriod), 3599);
}

class SchedulerTest : public EngineFixture {
 protected:
  TestScheduler scheduler{list, *pool, clock};

  void Pass() {
    scheduler.RunScheduler(settings);
    ASSERT_TRUE(WaitIdle());
  }
};

TEST_F(SchedulerTest, DueTestRunsAndOthersWait) {
  auto due = AddTest(12, "due");
  auto notDue = AddTest(12, "not due");
  due->Update([&](TestFields& t) { t.MONITORING_STARTED = clock.Now() - 60 * kOneSecond; });
  notDue->Update([&](TestFields& t) { t.MONITORING_STARTED = clock.Now() - 59 * kOneSecond; });
  Pass();
  EXPECT_EQ(services.Runs(), std::vector<std::string>{due->GUID()});
  EXPECT_DOUBLE_EQ(due->Get().LAST_TESTED, clock.Now());
}

TEST_F(SchedulerTest, NewTestRunsAtNextPassAndGetsItsStartTime) {
  auto fresh = AddTest();
  const double runStart = clock.Now();
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    clock.AdvanceSeconds(2);  // the run takes two seconds
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  Pass();
  ASSERT_EQ(services.RunCount(), 1u);
  const auto f = fresh->Get();
  EXPECT_DOUBLE_EQ(f.MONITORING_STARTED, runStart);
  EXPECT_DOUBLE_EQ(f.LAST_TESTED, runStart);
  // From then on it follows the grid from its start: due again one minute after runStart.
  clock.Set(runStart + 59 * kOneSecond);
  Pass();
  EXPECT_EQ(services.RunCount(), 1u);
  clock.Set(runStart + 60 * kOneSecond);
  Pass();
  EXPECT_EQ(services.RunCount(), 2u);
}

TEST_F(SchedulerTest, NewTestRunsOnceAtItsStartEvenWhenTheNextPassFallsInTheSameSecond) {
  // A failing new test: a second run in the same second would count the one failure twice and
  // fire an action with repeat count 2.
  auto fresh = AddTest();
  fresh->Update([](TestFields& t) {
    t.MONITORING_STARTED = 0;  // never run, as a test stored with kind 0 is
    t.STATUS = 0;
  });
  services.SetRun([](TServerConnection& t, const TSettings&, int) {
    t.Update([](TestFields& f) { f.LAST_ERROR = "refused"; });
    return 1;
  });
  const double pass = clock.Now();
  Pass();
  for (int ms : {300, 999}) {
    clock.Set(pass + ms * kOneSecond / 1000);
    Pass();
  }
  EXPECT_EQ(services.RunCount(), 1u);
  EXPECT_EQ(fresh->Get().TESTS_SINCE_CHANGE, 1);
  clock.Set(pass + 60 * kOneSecond);
  Pass();
  EXPECT_EQ(services.RunCount(), 2u);
  EXPECT_EQ(fresh->Get().TESTS_SINCE_CHANGE, 2);

  // A reset starts the grid anew and the test runs at the next pass, once.
  fresh->Update([&](TestFields& t) { t.ResetStatistics(clock.Now()); });
  clock.AdvanceSeconds(0.4);
  Pass();
  clock.AdvanceSeconds(0.4);
  Pass();
  EXPECT_EQ(services.RunCount(), 3u);
}

TEST_F(SchedulerTest, FoldersInactiveTestsAndMonitoringOffNeverRun) {
  auto folderRecord = AddTest(-1, "folder");
  auto inactive = AddTest(12, "inactive");
  inactive->Update([](TestFields& t) { t.ACTIVE = false; });
  folderRecord->Update([](TestFields& t) { t.ACTIVE = true; });
  Pass();
  scheduler.CheckNow(settings, false, folderRecord->GUID());
  scheduler.CheckNow(settings, false, inactive->GUID());
  scheduler.CheckNow(settings, true, "");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 0u);

  auto active = AddTest(12, "active");
  settings.ServiceStatus = false;
  Pass();
  scheduler.CheckNow(settings, false, active->GUID());
  scheduler.CheckNow(settings, true, "");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 0u);
  EXPECT_EQ(pool->Size(), 0u);
}

TEST_F(SchedulerTest, CheckNowRunsOneTestOrAllOrNothing) {
  auto a = AddTest(12, "a");
  auto b = AddTest(12, "b");
  // Neither is due: both ran a second ago.
  for (auto& t : {a, b}) t->Update([&](TestFields& f) { f.MONITORING_STARTED = clock.Now() - kOneSecond; });
  scheduler.CheckNow(settings, false, "");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 0u);
  scheduler.CheckNow(settings, false, b->GUID());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.Runs(), std::vector<std::string>{b->GUID()});
  scheduler.CheckNow(settings, true, "");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 3u);
}

TEST_F(SchedulerTest, RunningTestIsSkippedAndTheDueTimeNotMadeUp) {
  auto slow = AddTest();
  Latch release;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  const double start = clock.Now();
  scheduler.RunScheduler(settings);  // never run: due now
  ASSERT_TRUE(services.WaitForRuns(1));
  clock.Set(start + 60 * kOneSecond);  // due again while it still runs
  scheduler.RunScheduler(settings);
  scheduler.CheckNow(settings, false, slow->GUID());
  release.Open();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 1u);
  EXPECT_EQ(services.MaxInFlight(), 1);
  clock.Set(start + 61 * kOneSecond);
  Pass();
  EXPECT_EQ(services.RunCount(), 1u);  // the skipped due second is not made up
  clock.Set(start + 120 * kOneSecond);
  Pass();
  EXPECT_EQ(services.RunCount(), 2u);
}

TEST_F(SchedulerTest, DependencyDecidesWhetherActionsRun) {
  struct Case {
    const char* what;
    bool dependencyExists;
    bool dependencyActive;
    int dependencyStatus;
    bool actionsRun;
  };
  const Case cases[] = {
      {"no record with the depended-on GUID", false, true, 0, true},
      {"depended-on test inactive", true, false, 0, false},
      {"depended-on test down", true, true, 1, false},
      {"depended-on test up", true, true, 0, true},
  };
  for (const auto& c : cases) {
    list.Clear();
    auto dependency = AddTest(12, "dependency");
    dependency->Update([&](TestFields& t) {
      t.ACTIVE = c.dependencyActive;
      t.STATUS = c.dependencyStatus;
      t.MONITORING_STARTED = clock.Now() - kOneSecond;  // not due itself
    });
    const std::string dependencyGuid = c.dependencyExists ? dependency->GUID() : NewGuid();
    auto dependant = AddTest(12, "dependant");
    dependant->Update([&](TestFields& t) { t.DEPENDANT_GUID = dependencyGuid; });
    const auto before = services.ActionRuns().size();
    Pass();
    EXPECT_EQ(services.ActionRuns().size() - before, c.actionsRun ? 1u : 0u) << c.what;
    // The dependant itself runs either way.
    EXPECT_EQ(services.Runs().back(), dependant->GUID()) << c.what;
  }
}

TEST_F(SchedulerTest, DependencyIsTheLastRecordWithTheGuid) {
  const std::string shared = NewGuid();
  auto first = AddTest(12, "first");
  auto last = AddTest(12, "last");
  list.Clear();
  first->Update([&](TestFields& t) {
    t.GUID = shared;
    t.ACTIVE = false;  // would silence the dependant
  });
  last->Update([&](TestFields& t) {
    t.GUID = shared;
    t.ACTIVE = true;
    t.STATUS = 0;
  });
  list.Add(first);
  list.Add(last);
  EXPECT_FALSE(scheduler.SuppressActionsFor(shared));
  list.Remove(last);
  EXPECT_TRUE(scheduler.SuppressActionsFor(shared));
}

TEST_F(SchedulerTest, FullPoolMakesThePassWaitForAFreeWorker) {
  WorkerPoolOptions options = FastOptions();
  ASSERT_EQ(options.maxWorkers, 100u);
  Latch release;
  std::atomic<int> finished{0};
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    if (t.Read([](const TestFields& f) { return f.NAME; }) != "last") release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    ++finished;
    return 0;
  });
  for (int i = 0; i < 100; ++i) AddTest(12, "blocking");
  auto last = AddTest(12, "last");
  // A pass waits for a free worker a limited time (a second in the service); long enough here for
  // a loaded machine to start the hundred workers.
  TestScheduler patient(list, *pool, clock, nullptr, std::chrono::minutes(5));
  std::thread pass([&] { patient.RunScheduler(settings); });
  ASSERT_TRUE(services.WaitForRuns(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->Size(), 100u);
  EXPECT_EQ(services.RunCount(), 100u);  // the 101st waits for a worker
  release.Open();
  pass.join();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.RunCount(), 101u);
  EXPECT_EQ(services.Runs().back(), last->GUID());
  EXPECT_EQ(pool->Size(), 100u);
}

}  // namespace
}  // namespace orl
