// Request threads drawing charts at once while a worker stores values and changes the record.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/Guid.h"
#include "common/TDBServer.h"
#include "service/charts/ChartImage.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Runs four drawing threads against one worker that keeps writing to the same record, and expects
// no drawing to come back with an empty path. The drawers count failures in an atomic, which is
// checked after the threads have ended.
TEST(ChartConcurrency, ThreadsDrawWhileAWorkerStores) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  auto record = std::make_shared<TServerConnection>(engine);
  record->Update([](TestFields& t) {
    t.GUID = NewGuid();
    t.COMM_TYPE = 12;
    t.ACTIVE = true;
  });
  const double now = clock.Now();

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; !stop.load(); ++i) {
      record->AddDataValue(now - 0.5 + i * 1e-4, i % 50);
      record->Update([i, now](TestFields& t) {
        t.STATUS = i % 2;
        t.TESTS_SINCE_CHANGE = i % 5;
        t.MONITORING_STARTED = now - 2 + (i % 3) * 0.1;
      });
      // The two states differ for every i: 5 gives 2 after 1, and 10 gives 1 after 0.
      if (i % 5 == 0) record->AddStatusEvent(i % 3, (i + 2) % 3, now - 0.4 + i * 1e-4, "change");
    }
  });
  std::vector<std::thread> drawers;
  std::atomic<int> empty{0};
  for (int t = 0; t < 4; ++t) {
    drawers.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // At the same i the four threads ask for four different kinds; thread 0 goes through 1, 2,
        // 3, 4, 1, 2.
        const int kind = 1 + (t + i) % 4;
        const std::string path = MakeChartImage(kind, record.get(), now - 1, now, false, true,
                                                "session" + std::to_string(t), ChartPlace{folder.TemplateFolder(), &clock});
        if (path.empty()) ++empty;
      }
    });
  }
  for (auto& d : drawers) d.join();
  // Set after the drawers have ended, so the worker keeps running for as long as charts are drawn.
  stop = true;
  worker.join();
  EXPECT_EQ(empty.load(), 0);
  EXPECT_FALSE(std::filesystem::is_empty(folder.TemplateFolder() + "userimages"));
  // The record was built on the engine, so it is let go before the shutdown.
  record.reset();
  engine.Shutdown();
}

}  // namespace
}  // namespace orl
