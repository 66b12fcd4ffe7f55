/*
 * Sends one test through runs at chosen times around a maintenance window and counts which actions
 * the worker asked for. Outside the window a run leads to RunDueActions, inside it to no actions
 * at all, and the first run after it may also lead to RunHeldActions. RunAt waits until the pool
 * is idle, so runs never overlap and the counts can be read straight afterwards.
 */
#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "service/core/MaintenanceWindow.h"
#include "service/engine/MaintenanceCalendar.h"
#include "service/engine/tests/EngineTestSupport.h"
#include "testsupport/FakeLocalTimeZone.h"

namespace orl {
namespace {

// Runs of one test on a worker pool that asks a calendar with one window, 10:00 to 11:00 on the fake
// clock's day; the clock starts at 09:50.
class MaintenanceRunTest : public testing::EngineFixture {
 protected:
  // The base class has already made a pool without a calendar, so it is replaced here by one that
  // asks this calendar.
  MaintenanceRunTest() {
    clock.Set(EncodeDateTime(2026, 12, 14, 9, 50));
    WorkerPoolOptions options = FastOptions();
    options.maintenance = &calendar;
    MakePool(options);
    test = AddTest(12);
    MaintenanceWindow w;
    w.GUID = NewGuid();
    w.OWNER_GUID = test->GUID();
    w.FROM_TIME = EncodeDateTime(2026, 12, 14, 10, 0);
    w.TO_TIME = EncodeDateTime(2026, 12, 14, 11, 0);
    calendar.Replace({w});
  }
  // The base destructor resets the pool too, but it runs after this class's members, the calendar
  // among them, are destroyed.
  ~MaintenanceRunTest() override { pool.reset(); }  // no worker may outlive the calendar
  // One run at hh:mm with the given result.
  void RunAt(int hour, int minute, int status) {
    clock.Set(EncodeDateTime(2026, 12, 14, hour, minute));
    services.SetRun([status](TServerConnection& t, const TSettings&, int) {
      t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
      return status;
    });
    auto worker = pool->AcquireWorker(test->GUID());
    ASSERT_TRUE(worker);
    worker->HandOver(test, false, settings);
    ASSERT_TRUE(WaitIdle());
  }
  // Due and Held are running totals for the whole case, not counts for the latest run.
  std::size_t Due() { return services.ActionRuns().size(); }
  std::size_t Held() { return services.HeldActionRuns().size(); }

  testing::FakeLocalTimeZone zone;
  MaintenanceCalendar calendar{list, zone};
  std::shared_ptr<TServerConnection> test;
};

TEST_F(MaintenanceRunTest, AFailureInsideFiresNothingAndStillFailingAtTheEndFiresOnce) {
  RunAt(9, 55, 0);
  EXPECT_EQ(Due(), 1u);  // outside: the ordinary rule is asked
  RunAt(10, 5, 1);
  RunAt(10, 30, 1);
  RunAt(10, 59, 1);
  EXPECT_EQ(Due(), 1u) << "no action inside the window";
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(test->Get().STATUS, 1) << "runs go on and store their results";
  // AddTest stores the test with one run already counted, and four runs follow: 1 + 4 = 5. The run
  // at 09:55 was therefore number 2 and the one at 10:05 number 3, the first held run expected
  // below.
  EXPECT_EQ(test->Get().TOTAL_TESTS, 5);

  // The window's end is already outside, so a run at exactly 11:00 does both: it catches up the
  // held actions and asks the ordinary rule.
  RunAt(11, 0, 1);
  ASSERT_EQ(Held(), 1u);
  EXPECT_EQ(services.HeldActionRuns()[0].second, 3) << "the first run inside was the third";
  EXPECT_EQ(Due(), 2u);

  RunAt(11, 5, 1);
  EXPECT_EQ(Held(), 1u) << "caught up once only";
  EXPECT_EQ(Due(), 3u);
}

TEST_F(MaintenanceRunTest, RecoveredInsideFiresNothing) {
  RunAt(9, 55, 0);
  RunAt(10, 5, 1);
  RunAt(10, 30, 0);
  RunAt(11, 1, 0);
  EXPECT_EQ(Held(), 0u);
  // These are the runs at 09:55 and 11:01.
  EXPECT_EQ(Due(), 2u) << "the runs outside ask the ordinary rule only";
}

// The window belongs to the record of kind -1, and the test is tied to it through PARENT_GUID
// alone, so the calendar has to find the owner by way of the test list.
TEST_F(MaintenanceRunTest, AFolderWindowHoldsTheTestsInside) {
  auto folder = AddTest(-1, "folder");
  test->Update([&](TestFields& f) { f.PARENT_GUID = folder->GUID(); });
  MaintenanceWindow w;
  w.OWNER_GUID = folder->GUID();
  w.FROM_TIME = EncodeDateTime(2026, 12, 14, 12, 0);
  w.TO_TIME = EncodeDateTime(2026, 12, 14, 13, 0);
  calendar.Replace({w});
  RunAt(12, 30, 1);
  EXPECT_EQ(Due(), 0u);
  EXPECT_TRUE(calendar.StateOf(test->GUID(), EncodeDateTime(2026, 12, 14, 12, 30)).active);
  RunAt(13, 0, 1);
  EXPECT_EQ(Held(), 1u);
}

}  // namespace
}  // namespace orl
