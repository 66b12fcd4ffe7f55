#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orl {

class PauseSleeper;

// Hands operations (the database writes of worker threads) to the program's main thread. The main
// thread runs them one at a time in arrival order; each time it wakes it takes everything that has
// queued as one batch, and after the batch it wakes exactly the callers whose operations it ran
// (each caller waits on its own condition, so a batch of one wakes one worker, not all of them).
// With a pause set (Settings\MainThreadPause) a batch is a single operation followed by the pause,
// which spaces the writes as the old throttle did. Once closed, operations run on the caller's own
// thread, still one at a time, so a worker finishing during shutdown never waits for a main thread
// that has stopped serving.
class MainThreadQueue {
 public:
  // An optional transaction around each batch. begin opens it; commit ends it and returns false (or
  // throws) when the batch was not committed. The operations of such a batch are then run again one
  // by one, outside any batch, so an operation must be safe to run again after a rollback. Both run
  // on the serving thread.
  struct BatchScope {
    std::function<void()> begin;
    std::function<bool()> commit;
  };

  // pause: the time the serving thread waits after each operation (0: none, batches of any size).
  // sleeper takes that pause; null means the real one (PauseSleeper::System). It must outlive the queue.
  explicit MainThreadQueue(std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                           PauseSleeper* sleeper = nullptr);

  // Runs op on the main thread (or inline once closed) and returns when it has run and its batch is
  // committed. An exception thrown by op is passed back to the caller. Any thread except the serving one.
  void Run(std::function<void()> op);
  // Runs every op of ops as above, in their order and right behind each other in the queue (so, with
  // no pause, in one batch), and returns when all have run. Each runs even when an earlier one threw;
  // the first exception is passed back. Any thread except the serving one.
  void RunAll(std::vector<std::function<void()>>& ops);

  // The main thread's loop: runs batches until RequestStop. Returns at once if stopped or closed.
  void Serve();
  // Makes Serve return after the batch (and pause) it is in. Any thread; async-signal-unsafe.
  void RequestStop();
  // Stops the hand-over: operations queued or handed over later run on their callers' threads.
  void Close();

  // The pause after each operation (Settings\MainThreadPause); takes effect with the next batch.
  // Negative values count as 0. Any thread.
  void SetPause(std::chrono::milliseconds pause);
  std::chrono::milliseconds Pause() const;
  // Installs the transaction around each batch (empty functions: none). Call before Serve, or on the
  // serving thread between batches.
  void SetBatchScope(BatchScope scope);
  // Operations handed over and not yet taken by the serving thread. Any thread.
  std::size_t Waiting();

 private:
  struct Item {
    std::function<void()>* op = nullptr;
    std::exception_ptr error;
    bool taken = false;  // the main thread has started its batch
    bool done = false;   // run and committed: the caller may go on
    // Only this item's caller waits on it. Held by the caller's thread and shared with the serving
    // thread, so the serving thread can wake the caller after releasing the lock (a caller woken
    // under the lock would at once block on it again: two wake-ups instead of one) even though the
    // item itself may be gone by then.
    std::shared_ptr<std::condition_variable> wake;
  };
  static void RunOne(Item& item);
  // Runs a batch inside the batch scope; false when the scope could not be opened or committed.
  bool RunScoped(const std::vector<Item*>& batch);
  void RunBatch(const std::vector<Item*>& batch);

  std::atomic<long long> pauseMs_;
  PauseSleeper& sleeper_;
  BatchScope scope_;
  std::mutex mu_;
  std::condition_variable serveCv_;  // the serving thread waits here for work
  std::deque<Item*> queue_;
  bool stop_ = false;
  bool closed_ = false;
  std::mutex execMu_;  // one operation (or batch) at a time, wherever it runs
};

}  // namespace orl
