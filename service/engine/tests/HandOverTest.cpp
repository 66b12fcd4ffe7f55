// The hand-over between the scheduler, the workers and the main thread: the start delay of a woken
// worker on the fake clock, and due runs that find the pool full.
#include <gtest/gtest.h>

#include "service/engine/PauseSleeper.h"
#include "service/engine/SkippedRuns.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/tests/EngineTestSupport.h"

namespace orl {
namespace {

using namespace orl::testing;

// Takes the pauses on the fake clock: moves it on by each pause instead of sleeping.
class FakeClockSleeper final : public PauseSleeper {
 public:
  explicit FakeClockSleeper(FakeClock& clock) : clock_(clock) {}
  void Sleep(std::chrono::milliseconds pause) override {
    clock_.AdvanceSeconds(static_cast<double>(pause.count()) / 1000.0);
  }

 private:
  FakeClock& clock_;
};

class HandOverTest : public EngineFixture {};

TEST_F(HandOverTest, AWorkerStartsItsRunAfterTheStartDelayOnTheFakeClock) {
  FakeClockSleeper sleeper(clock);
  WorkerPoolOptions options = FastOptions();
  options.sleeper = &sleeper;
  MakePool(options);
  auto test = AddTest(12);
  std::atomic<double> began{0};
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    began = clock.Now();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  // 100 ms as the old engine waited (Settings\WorkerStartDelay), then none (the default).
  for (const int delayMs : {100, 100, 0}) {
    SCOPED_TRACE(delayMs);
    pool->SetStartDelay(std::chrono::milliseconds(delayMs));
    const double handed = clock.Now();
    auto worker = pool->AcquireWorker(test->GUID());
    ASSERT_TRUE(worker);
    worker->HandOver(test, false, settings);
    ASSERT_TRUE(WaitIdle());
    EXPECT_NEAR((began - handed) * 86400000.0, delayMs, 0.01);
  }
  EXPECT_EQ(pool->Size(), 1u) << "the same worker, woken again";
}

TEST_F(HandOverTest, ADueTestThatFindsThePoolFullIsSkippedAndCounted) {
  WorkerPoolOptions options = FastOptions();
  options.maxWorkers = 1;
  MakePool(options);
  SkippedRuns skipped(clock);
  TestScheduler scheduler(list, *pool, clock, &skipped, std::chrono::milliseconds(50));
  Latch release;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  auto a = AddTest(12, "a");
  auto b = AddTest(12, "b");
  scheduler.RunScheduler(settings);  // a takes the one worker; b waits 50 ms and is left out
  ASSERT_TRUE(services.WaitForRuns(1));
  EXPECT_EQ(skipped.Total(), 1u);
  // Still running, a is due again: that is not overload and not counted; b finds the pool full again.
  scheduler.RunScheduler(settings);
  EXPECT_EQ(skipped.Total(), 2u);
  EXPECT_EQ(skipped.LastMinute(), 2u);
  release.Open();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.Runs(), std::vector<std::string>{a->GUID()});
  clock.AdvanceSeconds(60);
  EXPECT_EQ(skipped.LastMinute(), 0u);
  EXPECT_EQ(skipped.Total(), 2u);
}

TEST_F(HandOverTest, AWorkerThatFreesUpWithinTheLimitTakesTheWaitingDueTest) {
  WorkerPoolOptions options = FastOptions();
  options.maxWorkers = 1;
  MakePool(options);
  SkippedRuns skipped(clock);
  TestScheduler scheduler(list, *pool, clock, &skipped, std::chrono::minutes(5));
  Latch release;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    if (t.Read([](const TestFields& f) { return f.NAME; }) == "a") release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  auto a = AddTest(12, "a");
  auto b = AddTest(12, "b");
  std::thread pass([&] { scheduler.RunScheduler(settings); });
  ASSERT_TRUE(services.WaitForRuns(1));
  release.Open();  // the worker goes idle and wakes the waiting pass
  pass.join();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services.Runs(), (std::vector<std::string>{a->GUID(), b->GUID()}));
  EXPECT_EQ(skipped.Total(), 0u);
}

}  // namespace
}  // namespace orl
