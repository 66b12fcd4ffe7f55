#include "service/web/StatusFeed.h"

#include <gtest/gtest.h>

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

TEST(StatusFeed, CodesFollowTheStateOfEachTestInListOrder) {
  struct Case {
    const char* what;
    TestSpec spec;
    int code;
  };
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
