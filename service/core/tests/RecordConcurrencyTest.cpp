// Records are read by the scheduler and pages while workers and requests write them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

TEST(RecordConcurrency, ReadersNeverSeeATornRecordWhileWritersUpdateAndStore) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  ASSERT_TRUE(EnsureTestTable(engine));
  auto test = std::make_shared<TServerConnection>(engine);
  test->Update([](TestFields& f) {
    f.GUID = NewGuid();
    f.NAME = std::string(100, 'a');
    f.LAST_ERROR = std::string(100, 'a');
  });
  auto action = std::make_shared<TTestAction>();
  test->AddAction(action);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      const char c = static_cast<char>('b' + w);
      for (int i = 0; i < 300; ++i) {
        // One locked step per change: a worker's counters and detail text, a page's name.
        test->Update([&](TestFields& f) {
          f.NAME.assign(100 + i % 7, c);
          f.LAST_ERROR.assign(100 + i % 7, c);
          ++f.TOTAL_TESTS;
        });
        action->Update([&](ActionFields& a) { a.REPEAT_COUNT = 1 + i % 5; });
        if (i % 50 == 0) test->SaveToDB();
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        const TestFields f = test->Get();
        if (f.NAME != f.LAST_ERROR) ++torn;
        (void)test->GetConnectionStatus();
        (void)test->DependencyIsDown();
        (void)test->Actions();
      }
    });
  }
  for (int i = 0; i < 2; ++i) threads[static_cast<std::size_t>(i)].join();
  stop = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(test->Get().TOTAL_TESTS, 600);
}

// The rows of table name for guid.
int RowsOf(TDBServer& engine, const char* table, const std::string& guid) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(std::string("SELECT COUNT(*) FROM ") + table + " WHERE GUID = :GUID");
  st.Bind("GUID", guid);
  st.Step();
  return st.Int(0);
}

// A page stores or deletes a record while the main thread's batch holds the write lock and then writes
// the same record (a worker's run of it). Neither may wait for the other: the page's store waits for
// the batch to commit, then goes on.
TEST(RecordConcurrency, APageStoreBesideTheBatchThatWritesTheSameRecordNeverStalls) {
  struct Case {
    const char* name;
    std::function<void(TServerConnection&)> pageStore;
    bool rowRemains;
  };
  const Case cases[] = {
      {"edit saved", [](TServerConnection& t) { t.Update([](TestFields& f) { f.NAME = "edited"; }); t.SaveToDB(); },
       true},
      {"test deleted", [](TServerConnection& t) { t.RemoveFromDB(); }, false},
      {"value added", [](TServerConnection& t) { t.AddDataValue(2.0, 7.0); }, true},
      {"event added", [](TServerConnection& t) { t.AddStatusEvent(1, 0, 2.0, "up"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempProgramFolder folder;
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    auto test = std::make_shared<TServerConnection>(engine);
    test->Update([](TestFields& f) { f.GUID = NewGuid(); f.NAME = "stored"; });
    test->SaveToDB();
    const std::string guid = test->GUID();

    std::promise<void> batchOpen;
    std::promise<void> pageStarted;
    auto mainThread = std::async(std::launch::async, [&] {
      if (!engine.BeginBatch()) return false;
      batchOpen.set_value();
      pageStarted.get_future().wait();
      // Give the page's store time to reach the write lock it must wait for.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      test->AddDataValue(1.0, 5.0);
      test->Update([](TestFields& f) { ++f.TOTAL_TESTS; });
      test->SaveToDB();
      return engine.CommitBatch();
    });
    batchOpen.get_future().wait();
    auto page = std::async(std::launch::async, [&] {
      pageStarted.set_value();
      c.pageStore(*test);
    });
    // A stall lasts until the busy time-out of minutes; a minute tells it from a slow machine.
    ASSERT_EQ(mainThread.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the batch stalled";
    ASSERT_EQ(page.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the page's store stalled";
    EXPECT_TRUE(mainThread.get());
    EXPECT_EQ(RowsOf(engine, "TEST", guid), c.rowRemains ? 1 : 0);
    if (!c.rowRemains) EXPECT_EQ(RowsOf(engine, "TEST_DATA", guid), 0) << "no row outlives the deletion";
    EXPECT_EQ(test->Get().LAST_ERROR.find("Fail"), std::string::npos) << test->Get().LAST_ERROR;
  }
}

}  // namespace
}  // namespace orl
