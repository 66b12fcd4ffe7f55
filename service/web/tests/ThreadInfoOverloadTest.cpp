// An overloaded service says so: due runs that find no free worker are counted on "/threadinfo".
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "service/core/TServerConnection.h"
#include "service/engine/MainThreadQueue.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::WebTestKernel;

// Every run blocks until the test opens the gate, like a network call to a server that stalls.
class StalledRuns final : public TestRunServices {
 public:
  int RunTest(TServerConnection& test, const TSettings&, int) override {
    std::unique_lock g(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(g, [this] { return open_; });
    test.Update([](TestFields& t) { t.LAST_ERROR = "none."; });
    return 0;
  }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts_; }
  void WaitStarted(int n) {
    std::unique_lock g(mu_);
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  int Started() {
    std::lock_guard g(mu_);
    return started_;
  }
  void Open() {
    std::lock_guard g(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  class NoAccounts final : public Impersonation {
   public:
    void LogOnAs(const std::string&, const std::string&) override {}
    void RevertLogOn() override {}
  };
  NoAccounts accounts_;
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool open_ = false;
};

std::string Between(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "(missing)";
  const auto end = text.find("<BR>", at);
  return text.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size());
}

TEST(ThreadInfo, CountsDueRunsThatFoundNoFreeWorkerSinceStartAndInTheLastMinute) {
  StalledRuns runs;
  WebTestKernel::Options options;
  options.runServices = &runs;
  options.maxWorkers = 1;
  WebTestKernel web(options);
  struct Open {
    StalledRuns& r;
    ~Open() { r.Open(); }  // the kernel's stop finds the worker done
  } open{runs};
  // Three tests that have never run, so each is due at the next pass; the one worker stalls on the
  // first, the other two find the pool full for the whole pass.
  for (const char* name : {"a", "b", "c"}) web.AddTest({.name = name});
  web.Kernel().RunScheduler();
  runs.WaitStarted(1);
  const std::string since = "Due runs skipped (no free worker) since start: ";
  const std::string minute = "Due runs skipped in the last minute: ";
  std::string page = web.Get("/threadinfo").body;
  EXPECT_EQ(Between(page, since), "2") << page;
  EXPECT_EQ(Between(page, minute), "2");
  EXPECT_EQ(runs.Started(), 1);

  // Half a minute later both are still within the last minute; a minute after the pass they are not.
  web.Clock().AdvanceSeconds(30);
  page = web.Get("/threadinfo").body;
  EXPECT_EQ(Between(page, since), "2");
  EXPECT_EQ(Between(page, minute), "2");
  web.Clock().AdvanceSeconds(31);
  page = web.Get("/threadinfo").body;
  EXPECT_EQ(Between(page, since), "2");
  EXPECT_EQ(Between(page, minute), "0");
  // At their next due point (the tests run every 5 minutes) the pool is still full: two more.
  web.Clock().AdvanceSeconds(300 - 61);
  web.Kernel().RunScheduler();
  page = web.Get("/threadinfo").body;
  EXPECT_EQ(Between(page, since), "4");
  EXPECT_EQ(Between(page, minute), "2");
  EXPECT_EQ(runs.Started(), 1);
}

TEST(ThreadInfo, ChangedPauseSettingsReachTheQueueAndThePool) {
  WebTestKernel web;
  EXPECT_EQ(web.Kernel().MainQueue().Pause().count(), 0);
  EXPECT_EQ(web.Kernel().Workers()->StartDelay().count(), 0);
  web.Kernel().ChangeSettings([](TSettings& s) {
    s.MainThreadPause = 50;
    s.WorkerStartDelay = 100;
  });
  EXPECT_EQ(web.Kernel().MainQueue().Pause().count(), 50);
  EXPECT_EQ(web.Kernel().Workers()->StartDelay().count(), 100);
}

}  // namespace
}  // namespace orl
