#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "service/engine/TVTKernel.h"
#include "service/engine/TestRunServices.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl::testing {

// Holds every run until released (any thread); the run then fails, so the worker stores a value and an event.
class HeldRuns final : public TestRunServices {
 public:
  int RunTest(TServerConnection& test, const TSettings&, int) override {
    std::unique_lock g(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(g, [&] { return released_; });
    test.Update([](TestFields& t) { t.LAST_ERROR = "refused"; });
    return 1;
  }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accountsOnly_.Accounts(); }
  bool WaitEntered() {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(30), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard g(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Releases the runs when it goes out of scope (declare it after the kernel, so a failed check
  // leaves no worker waiting on a runner that is gone).
  struct ReleaseAtEnd {
    HeldRuns& runs;
    ~ReleaseAtEnd() { runs.Release(); }
  };

 private:
  RecordingRunServices accountsOnly_;  // lends its account switch that does nothing
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// Waits (up to 30 s) until no worker is busy; false when one still is.
inline bool WaitForIdleWorkers(TVTKernel& kernel) {
  for (int i = 0; i < 600; ++i) {
    bool busy = false;
    for (const WorkerInfo& w : kernel.WorkerSnapshot()) busy = busy || w.Busy;
    if (!busy) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orl::testing
