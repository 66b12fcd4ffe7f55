#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/engine/TConnectionThread.h"
#include "service/engine/WorkerInfo.h"
#include "service/engine/WorkerPoolOptions.h"

namespace orl {

class Clock;
class MainThreadQueue;
class TestRunServices;

// The kernel's ordered list of worker threads. It only grows, up to maxWorkers; workers are created
// on demand and stopped with the pool. Any thread may call any member.
class WorkerPool {
 public:
  // clock, mainQueue and services must outlive every worker thread (see TestRunServices).
  WorkerPool(const Clock& clock, MainThreadQueue& mainQueue, TestRunServices& services, WorkerPoolOptions options = {});
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // An idle worker reserved for the test with this GUID, its LastMessage cleared: hand the test over
  // (TConnectionThread::HandOver) or give it back (CancelReservation). Null when a worker is already
  // running (or reserved for) that GUID, or once the stop has begun. Creates a worker when none is
  // idle and the pool is not full; when it is full, waits in steps of fullPoolWait until a worker is
  // free. Never call it on the main thread: a full pool only frees up while the main thread serves.
  std::shared_ptr<TConnectionThread> AcquireWorker(const std::string& guid);
  // The same, but waits for a free worker of a full pool only until the time point: null then with
  // poolFull set (the caller counts a due run that found no worker). poolFull is false when null
  // comes back for any other reason. Not on the main thread.
  std::shared_ptr<TConnectionThread> AcquireWorkerUntil(const std::string& guid,
                                                        std::chrono::steady_clock::time_point until, bool& poolFull);

  // The wait of a woken worker before its run (Settings\WorkerStartDelay); takes effect with the
  // next hand-over. Any thread.
  void SetStartDelay(std::chrono::milliseconds delay);
  std::chrono::milliseconds StartDelay() const;

  // The workers' state in pool order, for the thread-information page.
  std::vector<WorkerInfo> Snapshot() const;
  std::size_t Size() const;
  // Runs per kind and last measured values of this pool's runs. Any thread.
  const RunFigures& Figures() const { return shared_->figures; }
  // True when no worker is handed a test.
  bool AllIdle() const;
  // Waits (polling) until AllIdle or the timeout; returns AllIdle. For tests and benchmarks.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

  // From now on no test starts: AcquireWorker returns null, tests handed over but not started are
  // dropped. Runs in progress go on. Idempotent.
  void BeginStop();
  // BeginStop, then waits until the deadline (Stop(): stopGrace from now) for the runs in progress.
  // Workers still running after that (blocked in a network call) are left to end by themselves:
  // they store nothing more, and the call returns once no store of theirs is in progress, so the
  // database engine may shut down. Returns the number of workers left running. Idempotent. Never
  // call it on the main thread while the main-thread queue is still open and unserved (workers
  // waiting on it would be left running).
  std::size_t Stop();
  std::size_t Stop(std::chrono::steady_clock::time_point deadline);
  bool Stopping() const;

 private:
  const WorkerPoolOptions options_;
  const std::shared_ptr<TConnectionThread::Shared> shared_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TConnectionThread>> workers_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::size_t leftRunning_ = 0;
};

}  // namespace orl
