#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orl {

// A long-lived thread of the kernel (1 check, 2 sweeper, 3 backup) with the state and message texts
// that the thread-information page shows. The loop body is given at construction; it should return
// when StopRequested() turns true, and sleep through SleepFor so a stop wakes it at once.
class TUtilityThread {
 public:
  enum Mode { kCheck = 1, kSweeper = 2, kBackup = 3 };
  using Body = std::function<void(TUtilityThread&)>;

  TUtilityThread(int mode, Body body);
  ~TUtilityThread();  // stops and joins
  TUtilityThread(const TUtilityThread&) = delete;
  TUtilityThread& operator=(const TUtilityThread&) = delete;

  // Starts the thread; exceptions out of the body are caught and recorded as
  // "Utility Thread Exception: <message>". Call once.
  void Start();
  // Asks the loop to end and waits until it has. Any thread but its own.
  void Stop();

  int Mode() const { return mode_; }
  bool StopRequested() const;
  // Sleeps up to d; returns false at once when a stop is requested.
  bool SleepFor(std::chrono::milliseconds d);

  std::string State() const;
  std::string Message() const;
  void SetState(const std::string& state);
  void SetMessage(const std::string& message);

 private:
  const int mode_;
  Body body_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string state_;
  std::string message_;
  std::thread thread_;
};

}  // namespace orl
