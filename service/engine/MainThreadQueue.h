#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orl {

// Hands operations (the database writes of worker threads) to the program's main thread, which
// runs them one at a time in arrival order with a pause after each; the caller blocks until its
// operation has run. Once closed, operations run on the caller's own thread, still one at a time,
// so a worker finishing during shutdown never waits for a main thread that has stopped serving.
class MainThreadQueue {
 public:
  explicit MainThreadQueue(std::chrono::milliseconds pause = std::chrono::milliseconds(50));

  // Runs op on the main thread (or inline once closed) and returns when it has run. An exception
  // thrown by op is passed back to the caller. Any thread except the serving one.
  void Run(std::function<void()> op);

  // The main thread's loop: runs operations until RequestStop. Returns at once if stopped.
  void Serve();
  // Makes Serve return after the operation it is running. Any thread; async-signal-unsafe.
  void RequestStop();
  // Stops the hand-over: operations queued or handed over later run on their callers' threads.
  void Close();

 private:
  struct Item {
    std::function<void()> op;
    std::exception_ptr error;
    bool taken = false;  // the main thread has started it
    bool done = false;
  };
  std::chrono::milliseconds pause_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> queue_;
  bool stop_ = false;
  bool closed_ = false;
  std::mutex execMu_;  // one operation at a time, wherever it runs
};

}  // namespace orl
