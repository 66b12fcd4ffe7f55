#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "service/core/TSettings.h"
#include "service/engine/MaintenanceHold.h"
#include "service/engine/RunFigures.h"
#include "service/engine/WorkerInfo.h"

namespace orl {

class Clock;
class MaintenanceCalendar;
class MainThreadQueue;
class PauseSleeper;
class TServerConnection;
class TestRunServices;

// A worker thread of the pool: waits for a test, runs it once (account switch, the runner, counters,
// measured value, status event, due actions, final store) and waits again. The database writes of a
// run are handed to the main thread. Held by std::shared_ptr; the thread keeps its own object alive,
// so a worker the stop stopped waiting for frees itself when its blocked call returns.
class TConnectionThread : public std::enable_shared_from_this<TConnectionThread> {
 public:
  // What all workers of one pool share. It outlives the pool as long as any worker thread runs.
  class Shared {
   public:
    Shared(const Clock& clock, MainThreadQueue& mainQueue, TestRunServices& services, std::chrono::milliseconds startDelay,
           PauseSleeper& sleeper)
        : clock(clock), mainQueue(mainQueue), services(services), sleeper(sleeper), startDelayMs_(startDelay.count()) {}

    const Clock& clock;
    MainThreadQueue& mainQueue;
    TestRunServices& services;
    PauseSleeper& sleeper;  // takes the start delay
    RunFigures figures;     // runs per kind and last measured values, for the metrics
    const MaintenanceCalendar* maintenance = nullptr;  // set before the first worker starts; null: none
    MaintenanceHold hold;   // the tests whose actions a window holds back

    // The wait of a woken worker before its run. Any thread.
    std::chrono::milliseconds StartDelay() const { return std::chrono::milliseconds(startDelayMs_.load()); }
    void SetStartDelay(std::chrono::milliseconds delay) { startDelayMs_ = delay.count() < 0 ? 0 : delay.count(); }

    // Wakes whoever waits for a free worker: a worker went idle, or the stop began. Any thread.
    void NotifyIdle();
    // A number that changes with every NotifyIdle. Any thread.
    unsigned long IdleGeneration() const;
    // Waits until the generation differs from seen or until the time point. Any thread.
    void WaitForIdle(unsigned long seen, std::chrono::steady_clock::time_point until);

    // Storage gate: a store runs only between EnterStore (true) and LeaveStore. Any thread.
    bool EnterStore();
    void LeaveStore();
    // Refuses every later store and waits until the stores in progress have left. Marks the workers
    // still running as abandoned: they end their run without storing anything. Any thread.
    void Abandon();
    bool Abandoned() const;
    // Counting of live worker threads, so a stop can wait for them with a time limit.
    void ThreadStarted();
    void ThreadEnded();
    // Waits until no worker thread is left or the deadline passes; true when none is left.
    bool WaitForThreads(std::chrono::steady_clock::time_point deadline);

   private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool abandoned_ = false;
    int storing_ = 0;
    int live_ = 0;
    std::atomic<long long> startDelayMs_;
    std::condition_variable idleCv_;
    unsigned long idleGeneration_ = 0;
  };

  // Creates a worker and starts its thread, which waits for its first assignment. number (from 1)
  // is the worker's identifier, passed to the runner as the sequence number of its pings.
  static std::shared_ptr<TConnectionThread> Start(std::shared_ptr<Shared> shared, int number);
  ~TConnectionThread();
  TConnectionThread(const TConnectionThread&) = delete;
  TConnectionThread& operator=(const TConnectionThread&) = delete;

  // Pool side. Each takes the worker's own lock; callable from any thread.
  // Waiting for an assignment and not Busy.
  bool IsIdle() const;
  // Not waiting for an assignment and handed (or reserved for) the test with this GUID.
  bool Runs(const std::string& guid) const;
  // An idle worker becomes reserved for guid (no longer idle, Runs(guid) true) with its LastMessage
  // cleared; false when it is not idle or is stopping.
  bool TryReserve(const std::string& guid);
  // Hands the reserved worker its test and wakes it. The run starts after the start delay.
  void HandOver(std::shared_ptr<TServerConnection> test, bool suppressActions, TSettings settings);
  // Gives a reservation back without running anything.
  void CancelReservation();
  // Asks the thread to end: a waiting worker ends at once, a run in progress ends after it, a test
  // handed over but not yet started is dropped.
  void RequestStop();
  // The thread has left its loop (set just before the thread function returns).
  bool Ended() const;
  // Joins a thread that has ended, detaches one that still runs. Call once, from the pool's stop.
  void JoinOrDetach();

  WorkerInfo Info() const;
  std::string LastMessage() const;
  int Number() const { return number_; }

 private:
  enum class Phase { kWaiting, kReserved, kAssigned, kRunning };

  TConnectionThread(std::shared_ptr<Shared> shared, int number);
  void Loop();
  void Run(const std::shared_ptr<TServerConnection>& test, bool suppressActions, const TSettings& settings);
  // Runs the database writes of a run on the main thread, in their order, each unless the stop
  // refused stores; returns when all have run.
  void Store(std::vector<std::function<void()>> writes);
  void SetLastMessage(const std::string& text);

  const std::shared_ptr<Shared> shared_;
  const int number_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kWaiting;
  bool stop_ = false;
  bool ended_ = false;
  bool busy_ = false;                       // Busy
  std::shared_ptr<TServerConnection> test_;  // Test
  bool suppressActions_ = false;            // SuppressActions
  TSettings settings_;                      // Settings, copied at hand-over
  std::string testGuid_, testName_;
  std::string lastMessage_;                 // LastMessage

  // Values of the run in progress, written by the worker and read by the operations it hands to
  // the main thread while it waits for them.
  double dataValue_ = 0;      // DataValue
  double dataTimestamp_ = 0;  // DataTimestamp
  int newState_ = 0;          // NewState
  int oldState_ = 0;          // OldState
  std::string eventText_;     // EventText
};

}  // namespace orl
