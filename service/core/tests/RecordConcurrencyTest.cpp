// Records are read by the scheduler and pages while workers and requests write them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/Guid.h"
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

}  // namespace
}  // namespace orl
