#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "service/actions/RunDueActions.h"
#include "service/actions/tests/ActionFixture.h"

namespace orl::testing {
namespace {

// "Run Action" from a page while the worker runs the due actions of the same test: the flags and
// fields are shared, and nothing may race or get lost.
class ActionConcurrency : public ActionFixture {};

TEST_F(ActionConcurrency, PageAndWorkerRunActionsOfOneTestAtOnce) {
  auto failure = Add(1, true, 1, "down", "alice");
  auto success = Add(1, false, 1, "up", "bob");
  std::atomic<bool> stop{false};
  std::thread page([&] {
    while (!stop) {
      RunAction(env_, nullptr, settings_, *success, *test_);
      test_->Update([](TestFields& t) { t.NAME = t.NAME == "Web" ? "Web2" : "Web"; });
    }
  });
  for (int i = 0; i < 300; ++i) {
    test_->Update([&](TestFields& t) {
      t.STATUS = i % 2;
      t.TESTS_SINCE_CHANGE = 1;
    });
    std::string lastMessage;
    RunDueActions(env_, *test_, settings_, lastMessage);
    EXPECT_EQ(lastMessage, "");
  }
  stop = true;
  page.join();
  // Every worker pass with a failure ran the failure action once.
  std::size_t downs = 0;
  for (const auto& s : messenger_.sent) downs += s.name == "alice";
  EXPECT_EQ(downs, 150u);
}

}  // namespace
}  // namespace orl::testing
