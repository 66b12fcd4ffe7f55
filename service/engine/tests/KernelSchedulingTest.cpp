/*
 * Starts a TVTKernel on a temporary program folder and checks what its threads do with one stored
 * test. The constructor writes that test through an engine of its own, and Start then builds the
 * kernel on the same folder with the loops and run services the case has chosen. Two kinds of time
 * run side by side: due times follow the fake clock, while waits and sleeps take real time. Since
 * the kernel works on other threads, cases wait for a run count or a thread state before they
 * check results. At the end the queue stops being served before the kernel goes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/DateTime.h"
#include "common/HiveFileRegistry.h"
#include "common/VTConstants.h"
#include "service/engine/CheckThread.h"
#include "service/engine/Maintenance.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/tests/EngineTestSupport.h"

namespace orl {
namespace {

using testing::FakeRunServices;
using testing::Latch;
using testing::QueueServer;

// Asks the condition before it looks at the time limit, so one that already holds succeeds at
// once. The limit is on the steady clock because the fake clock stands still until a case moves
// it.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class KernelSchedulingTest : public ::testing::Test {
 protected:
  // The engine here is a local variable: it is gone when the constructor returns, before Start
  // lets the kernel open the same table files.
  KernelSchedulingTest() {
    hive.WriteInteger(kSettingsKey, "HTTPPort", 0);
    // One stored test that has never run.
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    EnsureTestTable(engine);
    TServerConnection t(engine);
    t.Update([&](TestFields& f) {
      f.GUID = guid;
      f.NAME = "stored";
      f.COMM_TYPE = 12;
      f.INTERVAL = 1;
      f.ACTIVE = true;
    });
    t.SaveToDB();
  }
  ~KernelSchedulingTest() override {
    queue.RequestStop();  // as the program's main thread does at the stop signal
    server.StopServing();
    queue.Close();
    kernel.reset();
  }

  // The case's wiring runs last, so it can override the defaults set here. What it leaves out
  // stays unset: without runServices, for example, the kernel has no worker pool.
  void Start(const std::function<void(KernelEnvironment&)>& wire) {
    KernelEnvironment env;
    env.programFolder = folder.Path();
    env.anyFreeHttpPort = true;
    env.registry = &hive;
    env.clock = &clock;
    env.mainQueue = &queue;
    env.workerOptions.startDelay = std::chrono::milliseconds(1);
    wire(env);
    bool started = false;
    kernel = std::make_unique<TVTKernel>(env, started);
    ASSERT_TRUE(started) << kernel->StartError();
  }

  testing::TempProgramFolder folder;
  HiveFileRegistry hive{folder.HivePath(), "HKEY_LOCAL_MACHINE"};
  // Ten seconds past midnight, so a daily backup set for 00:00 is already due when the kernel
  // starts.
  testing::FakeClock clock{EncodeDateTime(2026, 12, 14, 0, 0, 10)};
  MainThreadQueue queue{std::chrono::milliseconds(0)};
  QueueServer server{queue};
  FakeRunServices services;
  const std::string guid = NewGuid();
  // Declared last, so that even without the explicit reset it would be destroyed before the queue,
  // clock and registry it was given pointers to.
  std::unique_ptr<TVTKernel> kernel;
};

TEST_F(KernelSchedulingTest, CheckThreadRunsTheStoredTestAndCheckNowRunsItAgain) {
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    clock.AdvanceSeconds(1);  // each run takes a second
    t.Update([](TestFields& f) { f.LAST_ERROR = "checked"; });
    return 0;
  });
  Start([&](KernelEnvironment& env) {
    env.runServices = &services;
    env.checkLoop = CheckThreadLoop;
  });
  // Nobody asks for this run: the check loop finds the stored test due because it has never run.
  ASSERT_TRUE(services.WaitForRuns(1));
  ASSERT_TRUE(kernel->Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  // Not due again until a minute after its first run.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(services.RunCount(), 1u);
  const auto workers = kernel->WorkerSnapshot();
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(workers[0].LastMessage, "checked");
  EXPECT_TRUE(workers[0].Idle);
  EXPECT_EQ(kernel->CheckThread()->Message(), "");
  EXPECT_TRUE(WaitFor([&] { return kernel->CheckThread()->State() == "sleeping"; }));

  // Both forms of CheckNow start a run although the test is not due: the fake clock has moved one
  // second per run, far less than the minute between runs.
  kernel->CheckNow(false, guid);
  ASSERT_TRUE(services.WaitForRuns(2));
  ASSERT_TRUE(kernel->Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  kernel->CheckNow(true, "");
  ASSERT_TRUE(services.WaitForRuns(3));
  ASSERT_TRUE(kernel->Workers()->WaitUntilIdle(std::chrono::seconds(10)));

  // Monitoring goes off before the two requests, so neither of them nor the due time may add a
  // fourth run.
  kernel->ChangeSettings([](TSettings& s) { s.ServiceStatus = false; });
  kernel->CheckNow(false, guid);
  kernel->CheckNow(true, "");
  clock.AdvanceSeconds(60);  // due, but monitoring is off
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(services.RunCount(), 3u);
}

TEST_F(KernelSchedulingTest, WithoutRunServicesNothingStarts) {
  Start([&](KernelEnvironment& env) { env.checkLoop = CheckThreadLoop; });
  kernel->CheckNow(true, "");
  EXPECT_FALSE(kernel->AcquireWorker(guid));
  EXPECT_TRUE(kernel->WorkerSnapshot().empty());
  EXPECT_EQ(kernel->Workers(), nullptr);
}

TEST_F(KernelSchedulingTest, SweeperAndBackupLoops) {
  // BackupTime 0 is 00:00; the clock stands at 00:00:10.
  Start([&](KernelEnvironment& env) {
    env.sweeperLoop = SweeperThreadLoop;
    env.backupLoop = BackupThreadLoop;
  });
  EXPECT_TRUE(WaitFor([&] { return kernel->SweeperThread()->State() == "sleeping"; }));
  // rfind with position 0 compares the beginning only, so the rest of the sweep message may vary.
  EXPECT_EQ(kernel->SweeperThread()->Message().rfind("Sweep completed at 2026-12-14 00:00:10. ", 0), 0u)
      << kernel->SweeperThread()->Message();
  EXPECT_TRUE(WaitFor([&] { return kernel->BackupThread()->State() == "sleeping"; }));
  EXPECT_EQ(kernel->BackupThread()->Message(), "");
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "backup/TEST.FF2"));
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "backup/TEST_EVENT.FF2"));
  // Both stop at once although they sleep for minutes.
  const auto before = std::chrono::steady_clock::now();
  kernel->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(KernelSchedulingTest, StopLeavesABlockedWorkerBehindAndTheEngineShutsDown) {
  // The first latch keeps the run blocked, the second tells the case that the run has begun.
  // Without the second, the stop could come before any worker was busy.
  Latch release, started;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    started.Open();
    release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "late"; });
    return 1;
  });
  Start([&](KernelEnvironment& env) {
    env.runServices = &services;
    // Much shorter than the run stays blocked, so Stop has to give up waiting.
    env.workerOptions.stopGrace = std::chrono::milliseconds(300);
  });
  auto record = kernel->Tests().FindLast(guid);
  ASSERT_TRUE(record);
  auto worker = kernel->AcquireWorker(guid);
  ASSERT_TRUE(worker);
  // Once the case drops its own strong references below, this expires when the last remaining
  // owner lets go of the worker, which shows that the thread object was not leaked.
  std::weak_ptr<TConnectionThread> watch = worker;
  worker->HandOver(record, false, kernel->Settings());
  worker.reset();
  record.reset();
  started.Wait();
  queue.RequestStop();
  server.StopServing();
  queue.Close();
  kernel->Stop();
  EXPECT_EQ(kernel->WorkersLeftRunning(), 1u);
  kernel.reset();  // the database engine shuts down although the worker still runs
  // The run resumes with the kernel already destroyed, so the worker has to finish without it.
  // Waiting for the expiry also keeps both latches, which the run uses by reference, alive until
  // then.
  release.Open();
  EXPECT_TRUE(WaitFor([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace orl
