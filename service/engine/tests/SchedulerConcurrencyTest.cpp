/*
 * Lets a scheduling loop, an editing thread and a page thread work on the same records for a
 * second and a half, with the pool's workers running tests meanwhile. The interleaving differs
 * between runs, so the checks are rules that must hold in any order: no test runs twice at once,
 * the workers all end, and deleted tests leave no rows. The threads are joined first, then the
 * pool is drained and stopped, and the database is queried last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "common/DateTime.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/tests/EngineTestSupport.h"

namespace orl {
namespace {

using testing::EngineFixture;

// The check thread, workers, request threads editing, adding and deleting records, "run now" and the
// thread-information page, all on the same list and records at once.
class SchedulerConcurrencyTest : public EngineFixture {};

TEST_F(SchedulerConcurrencyTest, PassesWorkersAndEditsShareTheRecords) {
  // The intervals cycle through 1, 2 and 3 seconds. All records but the first depend on the first,
  // so deciding on their actions reads a record that others may be editing; the first would
  // otherwise depend on itself.
  for (int i = 0; i < 20; ++i) {
    auto t = AddTest(i % 2 ? 12 : 8, "t" + std::to_string(i));
    t->Update([&](TestFields& f) {
      f.INTERVAL = 0;
      f.INTERVAL_SECONDS = 1 + i % 3;
      if (i > 0) f.DEPENDANT_GUID = list.Snapshot().front()->GUID();
    });
  }
  services.SetRun([](TServerConnection& t, const TSettings&, int) {
    t.Update([](TestFields& f) {
      f.LAST_ERROR = f.NAME + " answered";
      f.RESULT_VALUE += 1;
    });
    // The result follows the parity of the test counter, so records keep changing between passed
    // and failed and the code for state changes is used too.
    return static_cast<int>(t.Read([](const TestFields& f) { return f.TOTAL_TESTS; }) % 2);
  });
  services.SetActions([](TServerConnection& t, const TSettings&, std::string& message) {
    message = "actions of " + t.Read([](const TestFields& f) { return f.NAME; });
  });

  TestScheduler scheduler(list, *pool, clock);
  std::atomic<bool> stop{false};
  std::vector<std::string> deleted;
  std::mutex deletedMu;

  std::thread check([&] {
    while (!stop) {
      scheduler.RunScheduler(settings);
      // Each pass moves the fake clock by a second, so tests come due every few milliseconds of
      // real time.
      clock.AdvanceSeconds(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread editor([&] {
    // A fixed seed repeats the sequence of random numbers, though not the timing of the threads.
    std::mt19937 rng(7);
    int n = 0;
    while (!stop) {
      auto records = list.Snapshot();
      if (records.empty()) continue;
      auto r = records[rng() % records.size()];
      switch (rng() % 5) {
        case 0:
          r->Update([&](TestFields& f) { f.NAME = "edited " + std::to_string(++n); });
          r->SaveToDB();
          break;
        case 1:
          r->Update([](TestFields& f) { f.ACTIVE = !f.ACTIVE; });
          break;
        case 2: {
          auto t = AddTest(12, "added " + std::to_string(++n));
          t->Update([](TestFields& f) { f.INTERVAL_SECONDS = 1; });
          break;
        }
        case 3:
          // The record may be running on a worker at this moment. Its GUID is kept so that the end
          // of the test can look for rows stored after the deletion.
          if (list.Remove(r)) {
            r->RemoveFromDB();
            std::lock_guard g(deletedMu);
            deleted.push_back(r->GUID());
          }
          break;
        default:  // reset statistics, as the web interface does
          r->Update([&](TestFields& f) {
            f.TOTAL_TESTS = 1;
            f.TESTS_SINCE_CHANGE = 1000;
            f.MONITORING_STARTED = clock.Now();
          });
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread page([&] {
    while (!stop) {
      for (const auto& info : pool->Snapshot()) (void)info.LastMessage.size();
      for (const auto& r : list.Snapshot()) (void)r->GetConnectionStatus();
      scheduler.CheckNow(settings, true, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The three threads are joined before waiting for idle workers, because they could hand over new
  // runs until then.
  stop = true;
  check.join();
  editor.join();
  page.join();
  ASSERT_TRUE(WaitIdle());
  EXPECT_GT(services.RunCount(), 20u);
  EXPECT_EQ(services.MaxInFlight(), 1) << "a test never runs on two workers at once";
  EXPECT_EQ(pool->Stop(), 0u);
  // With the pool stopped no store can follow, so a row found here was left or written again after
  // its test was deleted.
  for (const auto& guid : deleted) {
    EXPECT_EQ(Count("SELECT count(*) FROM TEST WHERE GUID = :GUID", guid), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", guid), 0);
  }
}

}  // namespace
}  // namespace orl
