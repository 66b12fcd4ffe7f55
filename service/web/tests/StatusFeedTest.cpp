/*
 * Checks the text feed that reports one line per test, with the test's GUID, a comma and a code,
 * or one fixed sentence when there is nothing to report. The codes are -1 for switched off, 0 for
 * passing, 1 for a result that still waits for an action's repeat count, and 2 for failed. The
 * same feed is read in three ways: over HTTP, straight from BuildStatusFeed, and through a
 * StatusFeedCache, which hands out the same bytes until something visible changes.
 */
#include "service/web/StatusFeed.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "service/engine/TestList.h"

#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

TEST(StatusFeed, AnswersWithoutCredentialsWhileAUserNameIsSet) {
  WebTestKernel::Options options;
  options.username = "admin";
  options.password = "secret";
  WebTestKernel web(options);
  const std::string guid = web.AddTest({});
  for (const std::string uri : {"/getserverstatus", "/GETSERVERSTATUS?x=1&y=2", "/GetServerStatus/more"}) {
    SCOPED_TRACE(uri);
    const HttpReply reply = web.Get(uri);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/HTML");
    EXPECT_EQ(reply.body, guid + ",0\r\n");
    EXPECT_EQ(reply.Header("Set-Cookie"), "") << "the feed creates no session";
  }
  // Shows that the user name and password are in force, so the open answers above are a property
  // of the feed's route.
  EXPECT_EQ(web.Get("/threadinfo").status, 401) << "other routes still need the credentials";
}

TEST(StatusFeed, NoItemsAndNotMonitoring) {
  {
    WebTestKernel web;
    EXPECT_EQ(web.Get("/getserverstatus").body, "no items\r\n");
    web.AddTest({.name = "folder", .commType = -1});
    EXPECT_EQ(web.Get("/getserverstatus").body, "no items\r\n") << "folders never appear";
  }
  {
    WebTestKernel::Options options;
    options.monitoring = false;
    WebTestKernel web(options);
    EXPECT_EQ(web.Get("/getserverstatus").body, "not monitoring\r\n");
    web.AddTest({.status = 1, .testsSinceChange = 5});
    const HttpReply reply = web.Get("/getserverstatus");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "not monitoring\r\n") << "monitoring off wins over test lines";
  }
}

// An action whose condition matches the test's state and whose repeat count is above the number of
// tests since the change makes the code 1. Otherwise the status decides: above 0 gives 2, the rest
// 0. Being switched off goes before both.
TEST(StatusFeed, CodesFollowTheStateOfEachTestInListOrder) {
  struct Case {
    const char* what;
    TestSpec spec;
    int code;
  };
  // In an action the flag is true for a fail action, and the number is its repeat count. With
  // {true, 3} a failing test gives 1 after one and two failures and 2 after the third. A waiting
  // success action does not soften a failure, nor does a waiting fail action change a pass.
  const Case cases[] = {
      {"switched off, failing", {.active = false, .status = 1, .testsSinceChange = 9}, -1},
      {"switched off, passing", {.active = false, .status = 0}, -1},
      {"pass without actions", {.status = 0, .testsSinceChange = 1}, 0},
      {"status below zero is a pass", {.status = -1, .testsSinceChange = 1}, 0},
      {"fail without actions", {.status = 1, .testsSinceChange = 1}, 2},
      {"any status above 0 fails", {.status = 2, .testsSinceChange = 1}, 2},
      {"fail action repeat 3 at 1", {.status = 1, .testsSinceChange = 1, .actions = {{true, 3}}}, 1},
      {"fail action repeat 3 at 2", {.status = 1, .testsSinceChange = 2, .actions = {{true, 3}}}, 1},
      {"fail action repeat 3 at 3", {.status = 1, .testsSinceChange = 3, .actions = {{true, 3}}}, 2},
      {"fail, only a success action waits", {.status = 1, .testsSinceChange = 1, .actions = {{false, 5}}}, 2},
      {"pass, success action repeat 2 at 1", {.status = 0, .testsSinceChange = 1, .actions = {{false, 2}}}, 1},
      {"pass, success action repeat 2 at 2", {.status = 0, .testsSinceChange = 2, .actions = {{false, 2}}}, 0},
      {"pass, only a fail action waits", {.status = 0, .testsSinceChange = 1, .actions = {{true, 9}}}, 0},
  };
  WebTestKernel web;
  std::string expected;
  for (const auto& c : cases) {
    // The loop binds to the array's own elements, so comparing addresses finds the fourth case.
    // The folder added there must leave no line in the feed.
    if (&c == &cases[3]) web.AddTest({.name = "a folder between", .commType = -1});
    expected += web.AddTest(c.spec) + "," + std::to_string(c.code) + "\r\n";
  }
  const HttpReply reply = web.Get("/getserverstatus");
  EXPECT_EQ(reply.body, expected);
  // Line by line, to name the case that differs.
  std::size_t pos = 0;
  for (const auto& c : cases) {
    const std::size_t end = reply.body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << c.what;
    const std::string line = reply.body.substr(pos, end - pos);
    EXPECT_EQ(line.substr(line.find(',') + 1), std::to_string(c.code)) << c.what;
    pos = end + 2;
  }
}

TEST(StatusFeed, BuildsFromTheListDirectly) {
  WebTestKernel web;
  EXPECT_EQ(BuildStatusFeed(web.Kernel().Tests(), true), "no items\r\n");
  const std::string a = web.AddTest({.status = 1, .testsSinceChange = 4});
  EXPECT_EQ(BuildStatusFeed(web.Kernel().Tests(), true), a + ",2\r\n");
  EXPECT_EQ(BuildStatusFeed(web.Kernel().Tests(), false), "not monitoring\r\n");
}

}  // namespace
}  // namespace orl

namespace orl {
namespace {

// The feed's bytes are kept while nothing the feed shows changes, and built again after each kind of
// change that does show.
TEST(StatusFeed, KeepsItsBytesUntilSomethingShownChanges) {
  testing::WebTestKernel web;
  TestList& tests = web.Kernel().Tests();
  const std::string a = web.AddTest({.status = 0, .testsSinceChange = 1, .actions = {{true, 3}}});
  const std::string b = web.AddTest({.status = 0, .testsSinceChange = 1});
  const auto recordA = tests.FindLast(a);
  const auto recordB = tests.FindLast(b);
  // A cache of the test's own on the kernel's live list; the loop below compares it with what the
  // route serves.
  StatusFeedCache cache;
  auto shown = cache.Get(tests, true);
  ASSERT_EQ(*shown, a + ",0\r\n" + b + ",0\r\n");

  // A run that changes nothing shown (counters, times, detail text) keeps the very same bytes.
  recordA->Update([](TestFields& t) {
    ++t.TOTAL_TESTS;
    ++t.TESTS_SINCE_CHANGE;
    t.LAST_TESTED += 1;
    t.LAST_ERROR = "took 3 ms";
  });
  // Compares the pointers, not the text, so a rebuilt feed with equal bytes would fail.
  EXPECT_EQ(cache.Get(tests, true), shown) << "an unchanged feed is not built again";

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string expected;
  };
  std::shared_ptr<TTestAction> added;
  // The steps build on one another and must stay in this order. A single failure under a repeat
  // count of 3 gives 1; lowering the count to 1 makes the same failure a 2. One pass under a new
  // success action with count 4 turns the other test from 0 to 1. The test put back at the end
  // lands behind the other, so the order of the lines changes too.
  const Change changes[] = {
      {"a failure within the repeat count: pending",
       [&] { recordA->Update([](TestFields& t) { t.STATUS = 1, t.TESTS_SINCE_CHANGE = 1; }); },
       a + ",1\r\n" + b + ",0\r\n"},
      {"the action's repeat count lowered: failed",
       [&] { recordA->Actions().front()->Update([](ActionFields& f) { f.REPEAT_COUNT = 1; }); },
       a + ",2\r\n" + b + ",0\r\n"},
      {"a success action added to a passing test",
       [&] {
         recordB->Update([](TestFields& t) { t.TESTS_SINCE_CHANGE = 1; });
         added = std::make_shared<TTestAction>();
         added->Update([](ActionFields& f) { f.CONDITION = false, f.REPEAT_COUNT = 4; });
         recordB->AppendAction(added);
       },
       a + ",2\r\n" + b + ",1\r\n"},
      {"a test switched off", [&] { recordA->Update([](TestFields& t) { t.ACTIVE = false; }); },
       a + ",-1\r\n" + b + ",1\r\n"},
      {"a test removed from the list", [&] { tests.Remove(recordA); }, b + ",1\r\n"},
      {"a test added to the list", [&] { tests.Add(recordA); }, b + ",1\r\n" + a + ",-1\r\n"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    shown = cache.Get(tests, true);
    EXPECT_EQ(*shown, change.expected);
    EXPECT_EQ(web.Get("/getserverstatus").body, change.expected) << "the served feed agrees";
  }
  // The monitoring flag counts as something shown: switching it off and on again must change the
  // answer although the list stays the same.
  EXPECT_EQ(*cache.Get(tests, false), "not monitoring\r\n");
  EXPECT_EQ(*cache.Get(tests, true), b + ",1\r\n" + a + ",-1\r\n");
}

}  // namespace
}  // namespace orl
