// The live main page: the state words and figures (LiveStatusParts), the kept bytes shared by the
// feeds (KeptBytes), "/status.json" and the main page's state column, figure columns and empty list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/DateTime.h"
#include "service/core/ChangeCounter.h"
#include "service/engine/TestList.h"
#include "service/web/KeptBytes.h"
#include "service/web/LiveStatusParts.h"
#include "service/web/StatusJson.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::WebTestKernel;

// The rows fix an order of precedence: monitoring switched off wins over a test switched off, that
// wins over a test not run yet, and only then does the state number count. State 2 therefore reads
// "Down" in one row, but "Pending" with lastTested 0 and "Off" with active false.
TEST(LiveStatusParts, StateWordOfEachCase) {
  struct Case {
    bool monitoring, active;
    double lastTested;
    int state;
    StateWordKind kind;
    const char* word;
    const char* key;
  };
  const Case cases[] = {
      {true, true, 1.5, 0, StateWordKind::kUp, "Up", "up"},
      {true, true, 1.5, 1, StateWordKind::kPending, "Pending", "pending"},
      {true, true, 1.5, 2, StateWordKind::kDown, "Down", "down"},
      {true, true, 0, 2, StateWordKind::kPending, "Pending", "pending"},  // not run yet
      {true, false, 1.5, 2, StateWordKind::kTestOff, "Off", "off"},
      {false, true, 1.5, 2, StateWordKind::kMonitoringOff, "Off", "monitoring-off"},
      {false, false, 1.5, 0, StateWordKind::kMonitoringOff, "Off", "monitoring-off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + std::string("/") + c.key);
    // Both kinds of off share the word "Off", so only the key tells them apart; that is why word
    // and key are checked separately.
    const StateWordKind kind = TestStateWordKind(c.monitoring, c.active, c.lastTested, c.state);
    EXPECT_EQ(kind, c.kind);
    EXPECT_STREQ(StateWordText(kind), c.word);
    EXPECT_STREQ(StateWordKey(kind), c.key);
  }
}

TEST(LiveStatusParts, MeasuredValueAndUnitByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(MeasuredUnit(12), "ms");  // TCP
  EXPECT_EQ(MeasuredUnit(0), "GB");   // disk space
  EXPECT_EQ(MeasuredUnit(7), "");     // performance counter: a plain number
  EXPECT_FALSE(MeasuredUnit(1));      // event log
  EXPECT_FALSE(MeasuredUnit(-1));     // folder
  EXPECT_FALSE(MeasuredUnit(99));

  // The arguments are the kind, the time of the last run (0 for none), what a run measured and the
  // stored value. With a measured 12.4 and a stored 0 the measured figure is shown.
  EXPECT_EQ(ShownMeasurement(12, 1.5, 12.4, 0), 12.4);
  EXPECT_FALSE(ShownMeasurement(12, 1.5, nan, 0)) << "a failed timed run measured nothing";
  EXPECT_FALSE(ShownMeasurement(12, 1.5, std::nullopt, 7)) << "a timed kind shows only what a run measured";
  EXPECT_EQ(ShownMeasurement(0, 1.5, std::nullopt, 3.25), 3.25) << "disk space falls back to the stored value";
  EXPECT_FALSE(ShownMeasurement(0, 0, std::nullopt, 3.25)) << "but not before its first run";
  EXPECT_FALSE(ShownMeasurement(1, 1.5, 5.0, 5.0)) << "kinds without a unit show nothing";

  // Milliseconds are rounded to whole numbers, the other units to two decimals: 12.4 gives "12 ms"
  // and 3.456 gives "3.46 GB". A missing or infinite figure gives an empty text, not a zero.
  EXPECT_EQ(MeasurementText(12.4, "ms"), "12 ms");
  EXPECT_EQ(MeasurementText(3.456, "GB"), "3.46 GB");
  EXPECT_EQ(MeasurementText(0.5, ""), "0.50");
  EXPECT_EQ(MeasurementText(std::nullopt, "ms"), "");
  EXPECT_EQ(MeasurementText(std::numeric_limits<double>::infinity(), "ms"), "");
}

TEST(LiveStatusParts, AvailabilityOverTheWindow) {
  struct Case {
    const char* what;
    std::optional<int> before;
    std::vector<ChartEvent> events;
    std::optional<double> percent;
  };
  // A window of 1 day from 100 to 101.
  const Case cases[] = {
      {"no event at all: available", std::nullopt, {}, 100.0},
      {"down since before the window, no event inside", 2, {}, 0.0},
      {"down for the second half", 0, {{100.5, 2, 0}}, 50.0},
      {"down for a quarter, then back", std::nullopt, {{100.25, 2, 0}, {100.5, 0, 2}}, 75.0},
      {"pending counts as not available", 1, {{100.5, 0, 1}}, 50.0},
      {"not monitoring counts neither way", 0, {{100.5, 3, 0}, {100.75, 2, 3}}, 66.67},
      {"not monitoring throughout: unknown", 3, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The state before the window holds until the first event, and each event's state holds until
    // the next one or the end. In the 66.67 row the test is up for 0.5 day, not monitored for 0.25
    // and down for 0.25; the unmonitored quarter leaves the divisor too, so the result is 0.5 /
    // 0.75.
    const auto percent = AvailablePercent(c.before, c.events, 100, 101);
    // Both sides must agree on having a value before the next line reads the expected one; an
    // ASSERT is needed because going on would dereference an empty optional.
    ASSERT_EQ(percent.has_value(), c.percent.has_value());
    if (percent) EXPECT_NEAR(*percent, *c.percent, 0.01);
  }
  EXPECT_FALSE(AvailablePercent(std::nullopt, {}, 101, 101)) << "an empty window counts nothing";
  EXPECT_EQ(AvailabilityText(99.954), "99.95 %");
  EXPECT_EQ(AvailabilityText(100.0), "100.00 %");
  EXPECT_EQ(AvailabilityText(std::nullopt), "");
}

TEST(KeptBytes, KeepsUntilTheCountMovesAndKeepsToItsRules) {
  KeptBytes kept;
  int builds = 0;
  // The number in the text counts the builds that really ran, so a repeated "build 1" proves that
  // the kept bytes were returned without calling the builder.
  const auto build = [&] { return "build " + std::to_string(++builds); };
  // Only the addresses of these two matter. Their values are equal, so the rebuild for listB shows
  // that the list is told apart by pointer.
  const int listA = 0, listB = 0;
  const KeptBytes::Rules everyChange;
  EXPECT_EQ(*kept.Get(&listA, 1, true, 0, everyChange, build), "build 1");
  EXPECT_EQ(*kept.Get(&listA, 1, true, 500, everyChange, build), "build 1") << "no age rule: kept";
  EXPECT_EQ(*kept.Get(&listA, 2, true, 500, everyChange, build), "build 2") << "the count moved";
  EXPECT_EQ(*kept.Get(&listA, 2, false, 500, everyChange, build), "build 3") << "monitoring switched";
  EXPECT_EQ(*kept.Get(&listB, 2, false, 500, everyChange, build), "build 4") << "another list";

  // The first figure is the shortest time between builds after a change, the second the greatest
  // age of kept bytes, both in seconds. After the build at 1000, a moved count is held back at
  // 1000.5 and shown at 1001. That build is 59 seconds old at 1060 and kept, 60 seconds old at
  // 1061 and renewed.
  const KeptBytes::Rules limited{1.0, 60.0};
  EXPECT_EQ(*kept.Get(&listB, 3, false, 1000, limited, build), "build 5");
  EXPECT_EQ(*kept.Get(&listB, 4, false, 1000.5, limited, build), "build 5") << "within a second of the build";
  EXPECT_EQ(*kept.Get(&listB, 4, false, 1001, limited, build), "build 6") << "the change shows after it";
  EXPECT_EQ(*kept.Get(&listB, 4, false, 1060, limited, build), "build 6") << "unchanged and young enough";
  EXPECT_EQ(*kept.Get(&listB, 4, false, 1061, limited, build), "build 7") << "renewed by age";
  EXPECT_EQ(*kept.Get(&listB, 4, false, 900, limited, build), "build 8") << "a clock set back renews too";

  // A build that throws keeps nothing: the next call builds again.
  EXPECT_THROW(kept.Get(&listB, 9, false, 2000, limited, []() -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Count and time are the same as in the call that threw, so a new build here shows that the
  // failed attempt did not record them as done. The throwing lambda never raised the counter,
  // hence 9.
  EXPECT_EQ(*kept.Get(&listB, 9, false, 2000, limited, build), "build 9");
}

nlohmann::json StatusOf(WebTestKernel& web, bool monitoring = true) {
  return nlohmann::json::parse(BuildStatusJson(web.Kernel().Tests(), nullptr, monitoring,
                                               [](const TestFields& t) -> std::optional<double> {
                                                 if (t.LAST_TESTED == 0) return std::nullopt;
                                                 return 99.5;
                                               }));
}

// The GUID must belong to an entry of the list, since the result of FindLast is used without a
// check. The change goes through Update, as elsewhere in these tests, and is not written to the
// fields directly.
void Set(WebTestKernel& web, const std::string& guid, const std::function<void(TestFields&)>& change) {
  web.Kernel().Tests().FindLast(guid)->Update(change);
}

TEST(StatusJson, EachTestWithItsStateTimesAndFiguresAndFoldersWithTheirDownCount) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "racks", .commType = -1});
  const std::string up = web.AddTest({.name = "up", .commType = 0, .parentGuid = folder});
  const std::string down = web.AddTest({.name = "down", .status = 1, .testsSinceChange = 3, .parentGuid = folder});
  // This test has the same failing status as "down" but is switched off. It must read "Off" and
  // stay out of the folder's down count, which is 1 although two of the three children failed.
  const std::string off = web.AddTest({.name = "off", .active = false, .status = 1, .parentGuid = folder});
  const std::string fresh = web.AddTest({.name = "fresh"});
  const double tested = EncodeDateTime(2026, 12, 14, 9, 30, 15);
  for (const std::string& g : {up, down, off})
    Set(web, g, [&](TestFields& t) { t.LAST_TESTED = tested; });
  Set(web, up, [](TestFields& t) { t.RESULT_VALUE = 12.5; });
  // The byte 0xFF cannot occur in valid UTF-8, and JSON text must be UTF-8. The feed has to
  // replace it with U+FFFD, the bytes EF BF BD expected further down, or the document could not be
  // written.
  Set(web, down, [](TestFields& t) { t.LAST_ERROR = std::string("refused \xff <b>"); });
  Set(web, fresh, [](TestFields& t) { t.LAST_TESTED = 0; });

  const nlohmann::json status = StatusOf(web);
  EXPECT_EQ(status["monitoring"], true);
  const auto& tests = status["tests"];
  // The document is const, and the const operator[] of nlohmann::json requires the key to exist.
  // The size is therefore asserted before single tests are looked up by GUID.
  ASSERT_EQ(tests.size(), 4u) << "folders are not tests";
  EXPECT_EQ(tests[up]["word"], "Up");
  EXPECT_EQ(tests[down]["word"], "Down");
  EXPECT_EQ(tests[off]["word"], "Off");
  EXPECT_EQ(tests[off]["wordKey"], "off");
  EXPECT_EQ(tests[fresh]["word"], "Pending");
  EXPECT_EQ(tests[down]["state"], 2);
  EXPECT_EQ(tests[up]["topLevel"], false);
  EXPECT_EQ(tests[fresh]["topLevel"], true);

  // The expected time goes through the same conversion as the feed's figure and is then written
  // out in UTC with gmtime_r, matching the trailing Z. No literal text is tied to a time zone this
  // way.
  const std::int64_t seconds = UnixSecondsFromDateTime(tested);
  EXPECT_EQ(tests[up]["lastTestedSeconds"], seconds);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char iso[32];
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
  EXPECT_EQ(tests[up]["lastTested"], iso);
  EXPECT_EQ(tests[up]["lastTestedText"], FormatDateTime(tested)) << "as the page shows it";
  EXPECT_TRUE(tests[fresh]["lastTested"].is_null());
  EXPECT_TRUE(tests[fresh]["lastTestedSeconds"].is_null());

  EXPECT_EQ(tests[up]["value"], 12.5) << "disk space shows its stored value";
  EXPECT_EQ(tests[up]["unit"], "GB");
  EXPECT_TRUE(tests[down]["value"].is_null()) << "nothing measured since the start";
  EXPECT_EQ(tests[down]["unit"], "ms");
  EXPECT_EQ(tests[up]["availability"], 99.5);
  EXPECT_TRUE(tests[fresh]["availability"].is_null());
  EXPECT_EQ(tests[down]["detail"], "refused \xef\xbf\xbd <b>") << "bad bytes replaced, markup left as data";

  EXPECT_EQ(status["folders"][folder]["down"], 1) << "only the active test that is down counts";

  // The same list is rendered with monitoring off: the run state no longer shows, and the folder's
  // count falls from 1 to 0 although the failing test is unchanged.
  const nlohmann::json stopped = StatusOf(web, false);
  EXPECT_EQ(stopped["monitoring"], false);
  EXPECT_EQ(stopped["tests"][up]["wordKey"], "monitoring-off");
  EXPECT_EQ(stopped["folders"][folder]["down"], 0);
}

TEST(StatusJson, ARunShowsAfterTheShortIntervalAndAnUnchangedPollIsKept) {
  WebTestKernel web;
  const std::string guid = web.AddTest({});
  StatusJsonCache cache;
  TestList& tests = web.Kernel().Tests();
  // Times are passed in as seconds, so the test needs no waiting. The first build is at 100: the
  // change made after 100.2 is still hidden at 100.5, half a second after the build, and appears
  // at 101, when a full second has passed.
  const auto first = cache.Get(tests, nullptr, true, 100, nullptr);
  EXPECT_EQ(cache.Get(tests, nullptr, true, 100.2, nullptr), first) << "unchanged: the same bytes";
  // A run changes no state the status feed shows, but its time and detail text.
  Set(web, guid, [](TestFields& t) {
    t.LAST_TESTED = EncodeDateTime(2026, 12, 14, 9, 0, 0);
    t.LAST_ERROR = "took 3 ms";
  });
  EXPECT_EQ(cache.Get(tests, nullptr, true, 100.5, nullptr), first) << "at most one build a second";
  const auto later = cache.Get(tests, nullptr, true, 101, nullptr);
  EXPECT_EQ(nlohmann::json::parse(*later)["tests"][guid]["detail"], "took 3 ms");
}

TEST(StatusJson, ServedWithTheMainPagesAccessRule) {
  WebTestKernel::Options options;
  options.username = "admin";
  options.password = "secret";
  WebTestKernel web(options);
  const std::string guid = web.AddTest({});
  // The refusal is checked first, without credentials; the second request differs from it only in
  // its Authorization header.
  EXPECT_EQ(web.Get("/status.json").status, 401) << "no credentials, no status";
  const HttpReply reply = web.Get("/status.json", {{"Authorization", "Basic YWRtaW46c2VjcmV0"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.Header("Set-Cookie"), "") << "a poll creates no session";
  EXPECT_TRUE(nlohmann::json::parse(reply.body)["tests"].contains(guid));
}

// The main page draws what the script later changes: the state words, the figure columns and the
// folder's count.
TEST(LiveMainPage, StateWordsFiguresAndTheEmptyList) {
  WebTestKernel web;
  // With the automatic reload switched on, the page has a reload tag to place. The check for
  // noscript below depends on this setting.
  web.Kernel().ChangeSettings([](TSettings& s) { s.RefreshBrowser = true; });
  std::string body = web.Get("/main").body;
  EXPECT_NE(body.find("Add your first test</a>"), std::string::npos);
  EXPECT_NE(body.find("href=\"connection?FROM_MAIN=TRUE\""), std::string::npos);
  EXPECT_NE(body.find("<noscript>"), std::string::npos) << "any reload is left to browsers without scripts";

  const std::string folder = web.AddTest({.name = "racks", .commType = -1});
  const std::string down = web.AddTest({.name = "db", .status = 1, .testsSinceChange = 3, .parentGuid = folder});
  const std::string disk = web.AddTest({.name = "disk", .commType = 0});
  Set(web, down, [](TestFields& t) { t.LAST_TESTED = EncodeDateTime(2026, 12, 14, 9, 0, 0); });
  Set(web, disk, [](TestFields& t) {
    t.LAST_TESTED = EncodeDateTime(2026, 12, 14, 9, 0, 0);
    t.RESULT_VALUE = 42.126;
  });
  // The folder has to be opened through topitem, because a child's row is only drawn while its
  // parent is expanded; without it there would be no row for "db".
  body = web.Get("/main?topitem=" + folder).body;
  EXPECT_EQ(body.find("Add your first test"), std::string::npos);
  // The lambda captures body by reference, so it searches whichever page was fetched last. An
  // unknown GUID gives an empty text. The later checks for missing cells look at "disk", which is
  // at the top level and so is listed even when no folder is open.
  const auto row = [&](const std::string& guid) {
    const std::size_t at = body.find("data-guid=\"" + guid + "\"");
    return at == std::string::npos ? std::string() : body.substr(at, body.find("</tr>\r\n", at) - at);
  };
  EXPECT_NE(row(down).find("<span class=\"state state-down\">Down</span>"), std::string::npos) << row(down);
  EXPECT_NE(row(folder).find("<span class=\"state state-down\">1 down</span>"), std::string::npos) << row(folder);
  // The stored 42.126 is rounded to two decimals and given the unit of a disk space test.
  EXPECT_NE(row(disk).find("42.13 GB"), std::string::npos) << row(disk);
  EXPECT_NE(row(disk).find("col-availability"), std::string::npos);
  EXPECT_NE(body.find("Availability (24 h)"), std::string::npos);

  web.Kernel().ChangeSettings([](TSettings& s) {
    s.HideAvailabilityColumn = true;
    s.HideLastValueColumn = true;
  });
  body = web.Get("/main").body;
  EXPECT_EQ(body.find("Availability (24 h)"), std::string::npos);
  EXPECT_EQ(body.find("Last Value"), std::string::npos);
  EXPECT_EQ(row(disk).find("42.13 GB"), std::string::npos);
  EXPECT_EQ(row(disk).find("col-availability"), std::string::npos);

  web.Kernel().ChangeSettings([](TSettings& s) { s.ServiceStatus = false; });
  body = web.Get("/main").body;
  // The last run of this test passed, yet the row must say that monitoring is off: the service
  // switch overrides what the run found.
  EXPECT_NE(row(disk).find("state-monitoring-off\" title=\"Monitoring is off\">Off<"), std::string::npos) << row(disk);
}

}  // namespace
}  // namespace orl
