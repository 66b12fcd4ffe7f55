// Scheduler pass time over large test lists, and the memory one loaded test takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TestList.h"
#include "service/engine/TestRunServices.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/WorkerPool.h"
#include "service/platform/Impersonation.h"

namespace {

class FixedClock final : public orl::Clock {
 public:
  double Now() const override { return now; }
  double now = orl::EncodeDateTime(2026, 12, 14, 10, 0, 0);
};

class NoAccounts final : public orl::Impersonation {
 public:
  void LogOnAs(const std::string&, const std::string&) override {}
  void RevertLogOn() override {}
};

// A runner that answers at once.
class InstantServices final : public orl::TestRunServices {
 public:
  int RunTest(orl::TServerConnection& test, const orl::TSettings&, int) override {
    test.Update([](orl::TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  }
  void RunDueActions(orl::TServerConnection&, const orl::TSettings&, std::string&) override {}
  orl::Impersonation& Accounts() override { return accounts; }
  NoAccounts accounts;
};

std::shared_ptr<orl::TServerConnection> MakeTest(orl::TDBServer& engine, int i, double monitoringStarted,
                                                 const std::string& dependsOn) {
  auto t = std::make_shared<orl::TServerConnection>(engine);
  t->Update([&](orl::TestFields& f) {
    f.GUID = orl::NewGuid();
    f.PARENT_GUID = orl::NewGuid();
    f.DEPENDANT_GUID = dependsOn;
    f.NAME = "Web server " + std::to_string(i);
    f.ADDRESS = "server" + std::to_string(i) + ".example.internal";
    f.PORT = 80;
    f.COMM_TYPE = 1;  // stores no value
    f.INTERVAL = 1;
    f.ACTIVE = true;
    f.MONITORING_STARTED = monitoringStarted;
    f.LAST_ERROR = "none.";
  });
  return t;
}

// One pass over n tests of which duePerMille per thousand are due; the workers' runs are waited for
// outside the timed part. The database engine is not started, so the runs' stores fail at once.
void BM_SchedulerPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int duePerMille = static_cast<int>(state.range(1));
  FixedClock clock;
  orl::TDBServer engine("/nonexistent-orbeline-bench/", clock);
  orl::MainThreadQueue queue(std::chrono::milliseconds(0));
  queue.Close();  // stores run on the workers' own threads
  InstantServices services;
  orl::WorkerPoolOptions options;
  options.startDelay = std::chrono::milliseconds(0);
  options.fullPoolWait = std::chrono::milliseconds(1);
  orl::WorkerPool pool(clock, queue, services, options);
  orl::TestList list;
  std::string firstGuid;
  for (int i = 0; i < n; ++i) {
    const bool due = duePerMille > 0 && i % (1000 / duePerMille) == 0;
    // Not due: started 30 seconds ago with a one-minute interval. Due: exactly one minute ago.
    const double started = clock.now - (due ? 60 : 30) * orl::kOneSecond;
    auto t = MakeTest(engine, i, started, i % 2 ? firstGuid : std::string());  // half depend on another test
    if (i == 0) firstGuid = t->GUID();
    list.Add(t);
  }
  orl::TestScheduler scheduler(list, pool, clock);
  orl::TSettings settings;
  for (auto _ : state) {
    scheduler.RunScheduler(settings);
    state.PauseTiming();
    pool.WaitUntilIdle(std::chrono::seconds(60));
    state.ResumeTiming();
  }
  state.counters["tests"] = n;
  state.counters["ns_per_test"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  pool.Stop();
}
BENCHMARK(BM_SchedulerPass)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 10})
    ->Args({10000, 10})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Heap bytes per test held in the kernel's list: the record with typical texts and its actions.
void BM_MemoryPerLoadedTest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int actions = static_cast<int>(state.range(1));
  FixedClock clock;
  orl::TDBServer engine("/nonexistent-orbeline-bench/", clock);
  double bytesPerTest = 0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    {
      orl::TestList list;
      for (int i = 0; i < n; ++i) {
        auto t = MakeTest(engine, i, clock.now, std::string());
        t->Update([](orl::TestFields& f) {
          f.LAST_ERROR = "Socket Error # 10061<BR>Connection refused.";
          f.SERVICE_NAME = "";
          f.USERNAME = "";
        });
        for (int a = 0; a < actions; ++a) {
          auto action = std::make_shared<orl::TTestAction>(&engine);
          action->Update([&](orl::ActionFields& f) {
            f.GUID = orl::NewGuid();
            f.PARENT_GUID = t->GUID();
            f.TARGET = "ops@example.internal";
            f.DETAIL = "<%TEST_NAME%> failed at <%TEST_TIME%> after <%REPEAT_COUNT%> failures: <%TEST_ERROR_DETAILS%>";
            f.CONDITION = a == 0;
            f.REPEAT_COUNT = 3;
          });
          t->AppendAction(action);
        }
        list.Add(std::move(t));
      }
      bytesPerTest = static_cast<double>(mallinfo2().uordblks - before) / n;
      benchmark::DoNotOptimize(list.Size());
    }
  }
  state.counters["bytes_per_test"] = bytesPerTest;
}
BENCHMARK(BM_MemoryPerLoadedTest)->Args({10000, 0})->Args({10000, 2})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
