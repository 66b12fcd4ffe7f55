#include "service/engine/MainThreadQueue.h"

#include <gtest/gtest.h>

#include "service/engine/PauseSleeper.h"
#include "testsupport/FakeClock.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orl {
namespace {

TEST(MainThreadQueue, RunsOperationsOnTheServingThreadOneAtATimeAndBlocksTheCaller) {
  MainThreadQueue queue(std::chrono::milliseconds(1));
  const auto mainId = std::this_thread::get_id();
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        bool ran = false;
        queue.Run([&] {
          EXPECT_EQ(std::this_thread::get_id(), mainId);
          const int now = ++running;
          maxRunning = std::max(maxRunning.load(), now);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --running;
          ran = true;
        });
        EXPECT_TRUE(ran) << "Run returns only after the operation ran";
        ++done;
      }
    });
  }
  std::thread stopper([&] {
    while (done < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.RequestStop();
  });
  queue.Serve();
  for (auto& w : workers) w.join();
  stopper.join();
  EXPECT_EQ(maxRunning.load(), 1);
}

TEST(MainThreadQueue, KeepsArrivalOrderAndPausesAfterEachOperation) {
  MainThreadQueue queue(std::chrono::milliseconds(50));
  std::vector<int> order;
  std::mutex mu;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) queue.Run([&, i] { std::lock_guard g(mu); order.push_back(i); });
    queue.RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  queue.Serve();
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(MainThreadQueue, ErrorsReachTheCaller) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::thread worker([&] {
    EXPECT_THROW(queue.Run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
    queue.RequestStop();
  });
  queue.Serve();
  worker.join();
}

TEST(MainThreadQueue, AfterCloseCallersRunTheirOperationsThemselves) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::atomic<bool> waiting{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    waiting = true;
    queue.Run([&] { ranOn = std::this_thread::get_id(); });  // nobody serves: blocked until Close
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  worker.join();
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  bool late = false;
  queue.Run([&] { late = true; });
  EXPECT_TRUE(late);
  queue.Serve();  // returns at once when closed
}


// Takes the pauses on a fake clock: moves it on by each pause instead of sleeping.
class FakeClockSleeper final : public PauseSleeper {
 public:
  explicit FakeClockSleeper(testing::FakeClock& clock) : clock_(clock) {}
  void Sleep(std::chrono::milliseconds pause) override {
    std::lock_guard g(mu_);
    clock_.AdvanceSeconds(static_cast<double>(pause.count()) / 1000.0);
  }

 private:
  testing::FakeClock& clock_;
  std::mutex mu_;
};

// Callers that hand over one operation each, in a known arrival order: caller i starts only once
// the operations of callers 0..i-1 are queued. Serve is started by the test afterwards.
class OrderedCallers {
 public:
  OrderedCallers(MainThreadQueue& queue, int count, const std::function<void(int)>& op) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([&queue, op, i, this] {
        try {
          queue.Run([op, i] { op(i); });
        } catch (const std::exception&) {
          std::lock_guard g(mu_);
          errors_.push_back(i);
        }
        ++returned;
      });
      while (queue.Waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
  }
  ~OrderedCallers() { Join(); }
  void Join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::vector<int> Errors() {
    std::lock_guard g(mu_);
    return errors_;
  }
  std::atomic<int> returned{0};

 private:
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<int> errors_;
};

// Serves the queue on this thread until stopWhen holds (checked by a helper thread).
void ServeUntil(MainThreadQueue& queue, const std::function<bool()>& stopWhen) {
  std::thread stopper([&] {
    while (!stopWhen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.RequestStop();
  });
  queue.Serve();
  stopper.join();
}

// A batch scope that records what ran inside it.
struct RecordingScope {
  std::mutex mu;
  std::vector<std::string> log;  // "begin", "op 3", "commit", "op 3 alone"
  bool open = false;
  int commitFailures = 0;  // the next commits that report failure
  std::atomic<int>* returned = nullptr;
  int returnedAtCommit = -1;

  MainThreadQueue::BatchScope Scope() {
    return {[this] {
              std::lock_guard g(mu);
              EXPECT_FALSE(open) << "batches never nest";
              open = true;
              log.push_back("begin");
            },
            [this] {
              std::lock_guard g(mu);
              open = false;
              log.push_back("commit");
              if (returned && returnedAtCommit < 0) returnedAtCommit = returned->load();
              if (commitFailures > 0) {
                --commitFailures;
                return false;
              }
              return true;
            }};
  }
  void Op(int i) {
    std::lock_guard g(mu);
    log.push_back("op " + std::to_string(i) + (open ? "" : " alone"));
  }
  std::vector<std::string> Log() {
    std::lock_guard g(mu);
    return log;
  }
};

TEST(MainThreadQueue, WithoutPauseEverythingQueuedRunsAsOneBatchInArrivalOrder) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  RecordingScope scope;
  queue.SetBatchScope(scope.Scope());
  constexpr int kCallers = 12;
  std::atomic<int> running{0}, maxRunning{0};
  OrderedCallers callers(queue, kCallers, [&](int i) {
    const int now = ++running;
    maxRunning = std::max(maxRunning.load(), now);
    scope.Op(i);
    --running;
  });
  scope.returned = &callers.returned;
  EXPECT_EQ(callers.returned.load(), 0) << "nobody returns before the main thread served it";
  ServeUntil(queue, [&] { return callers.returned == kCallers; });
  callers.Join();
  std::vector<std::string> expected{"begin"};
  for (int i = 0; i < kCallers; ++i) expected.push_back("op " + std::to_string(i));
  expected.push_back("commit");
  EXPECT_EQ(scope.Log(), expected);
  EXPECT_EQ(scope.returnedAtCommit, 0) << "a worker is woken only after its batch committed";
  EXPECT_EQ(maxRunning.load(), 1);
}

TEST(MainThreadQueue, ManyWorkersNeverRunTwoOperationsAtOnce) {
  // Workers hand over while the main thread serves: batches of any size, one operation at a time,
  // each worker's operations in its own order, none outside a batch.
  MainThreadQueue queue(std::chrono::milliseconds(0));
  RecordingScope scope;
  queue.SetBatchScope(scope.Scope());
  constexpr int kWorkers = 8, kOps = 150;
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::atomic<bool> outside{false};
  std::vector<int> last(kWorkers, -1);  // touched only by operations, which never overlap
  bool outOfOrder = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int k = 0; k < kOps; ++k) {
        queue.Run([&, w, k] {
          const int now = ++running;
          maxRunning = std::max(maxRunning.load(), now);
          {
            std::lock_guard g(scope.mu);
            if (!scope.open) outside = true;
          }
          if (last[static_cast<std::size_t>(w)] != k - 1) outOfOrder = true;
          last[static_cast<std::size_t>(w)] = k;
          --running;
        });
        ++done;
      }
    });
  }
  ServeUntil(queue, [&] { return done == kWorkers * kOps; });
  for (auto& t : workers) t.join();
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_FALSE(outside.load()) << "every operation ran inside its batch";
  EXPECT_FALSE(outOfOrder);
}

TEST(MainThreadQueue, ABatchThatFailsToCommitRunsItsOperationsAgainOneByOne) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  RecordingScope scope;
  scope.commitFailures = 1;
  queue.SetBatchScope(scope.Scope());
  std::atomic<int> attempts{0};
  OrderedCallers callers(queue, 3, [&](int i) {
    scope.Op(i);
    // The second operation fails the first time (inside the batch) and works when run alone; the
    // third fails when run alone, and that is what its caller hears.
    const bool alone = !scope.open;
    if (i == 1 && !alone) throw std::runtime_error("busy");
    if (i == 2 && alone) throw std::runtime_error("disk full");
    ++attempts;
  });
  scope.returned = &callers.returned;
  ServeUntil(queue, [&] { return callers.returned == 3; });
  callers.Join();
  EXPECT_EQ(scope.Log(), (std::vector<std::string>{"begin", "op 0", "op 1", "op 2", "commit", "op 0 alone", "op 1 alone",
                                                   "op 2 alone"}));
  EXPECT_EQ(scope.returnedAtCommit, 0);
  EXPECT_EQ(callers.Errors(), (std::vector<int>{2})) << "the outcome of the single run reaches the caller";
}

TEST(MainThreadQueue, PausesOfFiftyMillisecondsSpaceTheWritesAsTheOldThrottleDid) {
  // On a fake clock: with the pause set, each write is a batch of its own, its caller is woken, and
  // the main thread waits 50 ms before it takes the next; without it the three run at one instant.
  for (const int pauseMs : {50, 0}) {
    SCOPED_TRACE(pauseMs);
    testing::FakeClock clock;
    FakeClockSleeper sleeper(clock);
    MainThreadQueue queue(std::chrono::milliseconds(0), &sleeper);
    queue.SetPause(std::chrono::milliseconds(pauseMs));
    EXPECT_EQ(queue.Pause().count(), pauseMs);
    RecordingScope scope;
    queue.SetBatchScope(scope.Scope());
    std::mutex mu;
    std::vector<double> at;
    OrderedCallers callers(queue, 3, [&](int i) {
      scope.Op(i);
      std::lock_guard g(mu);
      at.push_back(clock.Now());
    });
    ServeUntil(queue, [&] { return callers.returned == 3; });
    callers.Join();
    ASSERT_EQ(at.size(), 3u);
    for (std::size_t i = 1; i < at.size(); ++i)
      EXPECT_NEAR((at[i] - at[i - 1]) * 86400000.0, pauseMs, 0.01) << "between write " << i - 1 << " and " << i;
    const auto log = scope.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "begin"), pauseMs > 0 ? 3 : 1);
  }
}

TEST(MainThreadQueue, CloseWakesTheWaitingCallersToRunTheirOwnOperations) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::mutex mu;
  std::vector<int> ran;
  {
    OrderedCallers callers(queue, 5, [&](int i) {
      std::lock_guard g(mu);
      ran.push_back(i);
    });
    queue.Close();  // nobody ever served: all five run on their own threads
  }
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(MainThreadQueue, WritesHandedOverTogetherKeepTheirOrderPausesAndErrors) {
  // A worker's run hands its writes over at once: without a pause they are one batch and one wake-up,
  // with the old throttle each is still a batch of its own with the pause after it. A write that
  // throws does not keep the later ones from running; its error reaches the worker.
  for (const int pauseMs : {0, 50}) {
    SCOPED_TRACE(pauseMs);
    testing::FakeClock clock;
    FakeClockSleeper sleeper(clock);
    MainThreadQueue queue(std::chrono::milliseconds(pauseMs), &sleeper);
    RecordingScope scope;
    queue.SetBatchScope(scope.Scope());
    std::vector<double> at;
    std::atomic<bool> returned{false};
    std::string error;
    std::thread worker([&] {
      std::vector<std::function<void()>> writes;
      for (int i = 0; i < 3; ++i)
        writes.emplace_back([&, i] {
          scope.Op(i);
          at.push_back(clock.Now());
          if (i == 1) throw std::runtime_error("write 1 failed");
        });
      try {
        queue.RunAll(writes);
      } catch (const std::exception& e) {
        error = e.what();
      }
      returned = true;
    });
    while (queue.Waiting() < 3) std::this_thread::yield();
    ServeUntil(queue, [&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(error, "write 1 failed");
    ASSERT_EQ(at.size(), 3u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_NEAR((at[i] - at[i - 1]) * 86400000.0, pauseMs, 0.01);
    const std::vector<std::string> together{"begin", "op 0", "op 1", "op 2", "commit"};
    const std::vector<std::string> apart{"begin", "op 0", "commit", "begin", "op 1", "commit", "begin", "op 2", "commit"};
    EXPECT_EQ(scope.Log(), pauseMs == 0 ? together : apart);
  }
}

TEST(MainThreadQueue, WritesHandedOverTogetherRunOnTheCallerOnceClosed) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::vector<int> ran;
  std::thread worker([&] {
    std::vector<std::function<void()>> writes;
    for (int i = 0; i < 3; ++i) writes.emplace_back([&, i] { ran.push_back(i); });
    queue.RunAll(writes);
  });
  while (queue.Waiting() < 3) std::this_thread::yield();
  queue.Close();  // never served
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.Waiting(), 0u);
}

}  // namespace
}  // namespace orl
