#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TestList.h"
#include "service/engine/TestRunServices.h"
#include "service/engine/WorkerPool.h"
#include "service/platform/Impersonation.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl::testing {

// A gate a fake test run can wait at, so a test controls when a "network call" returns.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock g(mu_);
    cv_.wait(g, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Account switch that records what it was asked to do, per thread.
class RecordingImpersonation final : public Impersonation {
 public:
  void LogOnAs(const std::string& account, const std::string& password) override {
    std::lock_guard g(mu_);
    calls_.push_back("LogOnAs(" + account + "," + password + ")");
    ++switched_[std::this_thread::get_id()];
  }
  void RevertLogOn() override {
    std::lock_guard g(mu_);
    calls_.push_back("RevertLogOn");
    --switched_[std::this_thread::get_id()];
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard g(mu_);
    calls_.clear();
  }
  // True when some thread is still switched to another account.
  bool AnyThreadSwitched() {
    std::lock_guard g(mu_);
    for (const auto& [id, n] : switched_)
      if (n != 0) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::thread::id, int> switched_;
};

// Runner and actions scripted by the test. By default a run writes "none." and passes.
class FakeRunServices final : public TestRunServices {
 public:
  using RunFn = std::function<int(TServerConnection&, const TSettings&, int)>;
  using ActionsFn = std::function<void(TServerConnection&, const TSettings&, std::string&)>;

  int RunTest(TServerConnection& test, const TSettings& settings, int sequence) override {
    const std::string guid = test.GUID();
    {
      std::lock_guard g(mu_);
      runs_.push_back(guid);
      const int n = ++inFlight_[guid];
      if (n > maxInFlight_) maxInFlight_ = n;
    }
    struct Done {
      FakeRunServices& s;
      std::string guid;
      ~Done() {
        std::lock_guard g(s.mu_);
        --s.inFlight_[guid];
      }
    } done{*this, guid};
    RunFn fn;
    {
      std::lock_guard g(mu_);
      fn = run_;
    }
    if (fn) return fn(test, settings, sequence);
    test.Update([](TestFields& t) { t.LAST_ERROR = "none."; });
    return 0;
  }
  void RunDueActions(TServerConnection& test, const TSettings& settings, std::string& lastMessage) override {
    ActionsFn fn;
    {
      std::lock_guard g(mu_);
      actionRuns_.push_back(test.GUID());
      fn = actions_;
    }
    if (fn) fn(test, settings, lastMessage);
  }
  void RunHeldActions(TServerConnection& test, const TSettings&, int heldSince, std::string&) override {
    std::lock_guard g(mu_);
    heldActionRuns_.emplace_back(test.GUID(), heldSince);
  }
  Impersonation& Accounts() override { return accounts; }
  // The calls of RunHeldActions: the test's GUID and the first held run.
  std::vector<std::pair<std::string, int>> HeldActionRuns() {
    std::lock_guard g(mu_);
    return heldActionRuns_;
  }

  void SetRun(RunFn fn) {
    std::lock_guard g(mu_);
    run_ = std::move(fn);
  }
  void SetActions(ActionsFn fn) {
    std::lock_guard g(mu_);
    actions_ = std::move(fn);
  }
  std::vector<std::string> Runs() {
    std::lock_guard g(mu_);
    return runs_;
  }
  std::size_t RunCount() {
    std::lock_guard g(mu_);
    return runs_.size();
  }
  std::vector<std::string> ActionRuns() {
    std::lock_guard g(mu_);
    return actionRuns_;
  }
  // Most runs of one test that were ever in progress at the same time.
  int MaxInFlight() {
    std::lock_guard g(mu_);
    return maxInFlight_;
  }
  // Waits until at least n runs have started; false on time-out.
  bool WaitForRuns(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (RunCount() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  RecordingImpersonation accounts;

 private:
  std::mutex mu_;
  RunFn run_;
  ActionsFn actions_;
  std::vector<std::string> runs_;
  std::vector<std::string> actionRuns_;
  std::vector<std::pair<std::string, int>> heldActionRuns_;
  std::map<std::string, int> inFlight_;
  int maxInFlight_ = 0;
};

// Serves a MainThreadQueue on a thread of its own, as the program's main thread does.
class QueueServer {
 public:
  explicit QueueServer(MainThreadQueue& queue) : queue_(queue), thread_([this] { queue_.Serve(); }) {}
  ~QueueServer() { StopServing(); }
  void StopServing() {
    if (!thread_.joinable()) return;
    queue_.RequestStop();
    thread_.join();
  }

 private:
  MainThreadQueue& queue_;
  std::thread thread_;
};

// A program folder with real table files, the engine, a served main-thread queue, a test list, fake
// run services and a worker pool with a short start delay.
class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    engine.Start();
    EXPECT_TRUE(EnsureTestTable(engine));
  }
  ~EngineFixture() override {
    pool.reset();
    queue.Close();
    server.StopServing();
  }

  static WorkerPoolOptions FastOptions() {
    WorkerPoolOptions o;
    o.startDelay = std::chrono::milliseconds(1);
    o.fullPoolWait = std::chrono::milliseconds(5);
    o.stopGrace = std::chrono::milliseconds(2000);
    return o;
  }

  void MakePool(WorkerPoolOptions options) {
    pool.reset();
    pool = std::make_unique<WorkerPool>(clock, queue, services, options);
  }

  // A stored, active test of a kind, interval 60 seconds, never run.
  std::shared_ptr<TServerConnection> AddTest(int kind = 12, const std::string& name = "test") {
    auto t = std::make_shared<TServerConnection>(engine);
    t->Update([&](TestFields& f) {
      f.GUID = NewGuid();
      f.NAME = name;
      f.COMM_TYPE = kind;
      f.ADDRESS = "127.0.0.1";
      f.INTERVAL = 1;
      f.ACTIVE = true;
      f.PING_TIMEOUT = 1500;
      f.TESTS_SINCE_CHANGE = 1000;
      f.TOTAL_TESTS = 1;
      f.TOTAL_SUCCESSFUL_TESTS = 1;
    });
    t->SaveToDB();
    list.Add(t);
    return t;
  }

  int Count(const std::string& sql, const std::string& guid) {
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare(sql);
    st.Bind("GUID", guid);
    return st.Step() ? st.Int(0) : -1;
  }

  bool WaitIdle() { return pool->WaitUntilIdle(std::chrono::seconds(10)); }

  TempProgramFolder folder;
  FakeClock clock;
  TDBServer engine{folder.DatabaseFolder(), clock};
  MainThreadQueue queue{std::chrono::milliseconds(0)};
  QueueServer server{queue};
  FakeRunServices services;
  TestList list;
  std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>(clock, queue, services, FastOptions());
  TSettings settings;
};

}  // namespace orl::testing
