/*
 * Stress tests that run a whole kernel under load for about two seconds and then judge what came
 * back. Each test starts threads that loop until a shared stop flag is set. They send HTTP
 * requests or change records directly, and count wrong results in atomics instead of asserting in
 * the loop. The main thread sleeps, sets the flag, joins every thread and only then checks the
 * counters. The kernel is declared before the threads and outlives them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "common/Guid.h"
#include "service/core/TServerConnection.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

// Feed requests, main pages, switching and running tests over HTTP, and changes of the list and the
// records all at once: every feed answer and page stays well-formed and nothing blocks.
TEST(WebConcurrency, FeedAndOperationsWhileTheListAndRecordsChange) {
  testing::WebTestKernel web;
  std::vector<std::string> guids;
  for (int i = 0; i < 20; ++i)
    guids.push_back(web.AddTest({.name = "t" + std::to_string(i), .status = i % 2, .testsSinceChange = i,
                                 .actions = {{true, 3}, {false, 2}}}));
  std::atomic<bool> stop{false};
  std::atomic<int> badBodies{0}, feeds{0}, badPages{0}, pages{0};
  // regex_match has to cover the whole body, so a line cut short or mixed with another fails. A
  // good body is one or more lines of a GUID in braces, a comma, a status from -1 to 2 and CRLF,
  // or one of the two fixed texts alone.
  const std::regex line("(\\{[0-9A-F-]{36}\\},(-1|0|1|2)\\r\\n)+|no items\\r\\n|not monitoring\\r\\n");

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!stop) {
        const auto reply = web.Get(t % 2 ? "/getserverstatus" : "/GETSERVERSTATUS?poll=1");
        if (reply.status != 200 || !std::regex_match(reply.body, line)) ++badBodies;
        ++feeds;
      }
    });
  }
  // The main page, sorted by every column, with tests selected and folders expanded, in one session.
  threads.emplace_back([&] {
    std::string cookie;
    for (int i = 0; !stop; ++i) {
      const std::string& guid = guids[static_cast<std::size_t>(i) % guids.size()];
      std::map<std::string, std::string> headers;
      if (!cookie.empty()) headers["Cookie"] = cookie;
      // Sort column and direction both come from i: 0 gives 1D, 1 gives 2A, 2 gives 3D, 3 gives
      // 4A, then it repeats. Every third request sends topitem, the others closeup.
      const auto reply = web.Get("/main?sortby=" + std::to_string(i % 4 + 1) + (i % 2 ? "A" : "D") +
                                     "&selecteditem=" + guid + (i % 3 == 0 ? "&topitem=" + guid : "&closeup=1"),
                                 headers);
      // Only the name=value part goes back to the server: "a=1; path=/" becomes "a=1". A reply
      // without Set-Cookie leaves the earlier cookie in use, so the session carries on.
      if (const std::string set = reply.Header("Set-Cookie"); !set.empty()) cookie = set.substr(0, set.find(';'));
      if (reply.status != 200 || reply.body.find("id=\"details\"") == std::string::npos ||
          reply.body.find("</html>") == std::string::npos)
        ++badPages;
      ++pages;
    }
  });
  // The replies are ignored here; these requests are only load for the other threads. The
  // differing divisors vary the mix, and i = 0 sends all four.
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      web.Get("/toggleconnection?GUID=" + guids[static_cast<std::size_t>(i) % guids.size()]);
      if (i % 5 == 0) web.Get("/checkallnow");
      if (i % 7 == 0) web.Get("/threadinfo");
      if (i % 11 == 0) web.Get("/clearchartdata?selecteditem=" + guids[static_cast<std::size_t>(i) % guids.size()]);
    }
  });
  threads.emplace_back([&] {
    auto& list = web.Kernel().Tests();
    for (int i = 0; !stop; ++i) {
      auto record = std::make_shared<TServerConnection>(web.Kernel().Database());
      record->Update([&](TestFields& f) {
        f.GUID = NewGuid();
        f.COMM_TYPE = i % 3 == 0 ? -1 : 8;
        f.ACTIVE = i % 2 == 0;
        f.STATUS = i % 2;
      });
      list.Add(record);
      for (const auto& r : list.Snapshot())
        r->Update([i](TestFields& f) {
          f.TESTS_SINCE_CHANGE = i % 5;
          // The result is 0 or 1 whatever the status was (-1 gives 0, 2 gives 1), so it stays
          // within what the feed pattern accepts.
          f.STATUS = (f.STATUS + 1) % 2;
        });
      list.Remove(record);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (auto& t : threads) t.join();
  // Without a lower bound on the work done, zero bad answers would also be the result of threads
  // that never got an answer.
  EXPECT_GT(feeds.load(), 10);
  EXPECT_EQ(badBodies.load(), 0);
  EXPECT_GT(pages.load(), 0);
  EXPECT_EQ(badPages.load(), 0);
}

// The test editor's Run Test and saves of one test while workers run it: the editor works on a copy,
// so the record only ever holds stored or saved values, and nothing races.
TEST(WebConcurrency, EditorRunsAndSavesWhileWorkersRunTheSameTest) {
  testing::WebTestKernel web;
  const std::string guid = web.AddTest({.name = "edited", .commType = 12});
  const auto record = web.Kernel().Tests().FindLast(guid);
  std::atomic<bool> stop{false};
  std::atomic<int> badReplies{0};
  // Both editor threads post the same fields; just the name and the button pair differ, and the
  // button tells the server whether to run or to save.
  auto post = [&](const std::string& button, const std::string& name) {
    const std::string body = "GUID=" + guid + "&NAME=" + name +
                             "&COMM_TYPE=12&ADDRESS=127.0.0.1&PORT=9&INTERVAL=1&INTERVAL_SECONDS=0&" + button;
    return web.Request("POST", "/connection", {}, body, "application/x-www-form-urlencoded");
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop)
      if (post("TEST_CONNECTION_SETTINGS=Run+Test", "form-only").status != 200) ++badReplies;
  });
  threads.emplace_back([&] {
    while (!stop)
      if (post("SAVE_CONNECTION=Save+Test", "saved").status != 302) ++badReplies;
  });
  threads.emplace_back([&] {
    while (!stop) {
      web.Kernel().CheckNow(false, guid);
      // "form-only" is sent with Run Test but never saved, so finding it in the record means that
      // a run wrote the form into the shared test.
      if (record->Get().NAME == "form-only") ++badReplies;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(badReplies.load(), 0);
  EXPECT_EQ(record->Get().NAME, "saved");
  EXPECT_FALSE(web.Runs().Runs().empty());
}

}  // namespace
}  // namespace orl
