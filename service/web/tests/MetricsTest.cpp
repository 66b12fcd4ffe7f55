/*
 * Checks the metrics text at three levels. The first tests fill a MetricsSnapshot by hand and
 * compare the lines that BuildMetricsText and its formatting helpers make of it. The cache tests
 * change real records in a kernel's test list and require MetricsCache to give the same text as a
 * cache that starts empty. The route tests ask for /metrics through the dispatcher and look at
 * access, methods and the figures the kernel counts itself. The text is compared line by line, so
 * label order, escaping and number format are all part of what is pinned down here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "service/core/TServerConnection.h"
#include "service/engine/RunFigures.h"
#include "service/engine/TestList.h"
#include "service/platform/fakes/FakeProcessFigureSource.h"
#include "service/web/MetricsCache.h"
#include "service/web/MetricsText.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::BasicAuthorization;
using testing::WebTestKernel;

// NaN and infinity are told apart throughout: a NaN test value is still written as a sample, a NaN
// process figure is left out, and an infinite one is written as +Inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Splits at LF and drops it, so the LF that ends the last line adds no empty line. An empty line
// in the middle would be kept, which the family test relies on to reject one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample lines of a family (its name followed by "{" or " ").
std::vector<std::string> Samples(const std::string& text, const std::string& family) {
  // The character after the name decides the match. Without it "orbeline_workers" would also
  // collect the "orbeline_workers_busy" line. HELP and TYPE lines begin with "#" and so never
  // match a family name. The order of the text is kept, and the tests compare whole lists in that
  // order.
  std::vector<std::string> found;
  for (const auto& line : Lines(text))
    if (line.compare(0, family.size(), family) == 0 && line.size() > family.size() &&
        (line[family.size()] == '{' || line[family.size()] == ' '))
      found.push_back(line);
  return found;
}

// Joins the label block in the order guid, name, folder, kind and escapes nothing. It therefore
// fits only tests whose name and folder hold no quote, backslash or new line; other expectations
// must spell the escaped form out.
std::string Labels(const MetricsSnapshot::Test& t, const std::string& kind) {
  return "{guid=\"" + t.guid + "\",name=\"" + t.name + "\",folder=\"" + t.folder + "\",kind=\"" + kind + "\"}";
}

// The base record that the snapshot tests vary: a ping that ran and passed, with a value and with
// 2 failures in 10 runs. The folder stays empty, so its label reads folder="". The quarter second
// in the last run time shows whether fractions survive the formatting.
MetricsSnapshot::Test PassingPing() {
  MetricsSnapshot::Test t;
  t.guid = "{00000000-0000-0000-0000-000000000001}";
  t.name = "gateway";
  t.kind = 8;
  t.active = true;
  t.state = 0;
  t.lastRunSeconds = 1765700000.25;
  t.value = 3.5;
  t.runs = 10;
  t.failures = 2;
  return t;
}

// Quote, backslash and new line get a backslash escape, and other valid UTF-8 passes unchanged.
// Bytes that are no valid UTF-8 become U+FFFD, written EF BF BD. An impossible sequence gives one
// such mark per byte: the overlong C0 AF becomes two, the surrogate ED A0 80 three and F4 90 80 80
// four. The stray byte case splits its literal because "\xFFb" would be read as one longer hex
// escape.
TEST(MetricsText, LabelValueEscaping) {
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "web server 1", "web server 1"},
      {"double quote", "say \"hi\"", "say \\\"hi\\\""},
      {"backslash", "C:\\data\\", "C:\\\\data\\\\"},
      {"new line", "two\nlines", "two\\nlines"},
      {"all three", "\\\"\n", "\\\\\\\"\\n"},
      {"carriage return and tab stay", "a\r\tb", "a\r\tb"},
      {"UTF-8 stays", "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9D\x84\x9E", "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
      {"a stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence at the end", "ab\xC3", "ab\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Latin-1 from an old import", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.what;

  EXPECT_EQ(EscapeHelpText("a\\b\nc \"d\""), "a\\\\b\\nc \"d\"") << "HELP escapes backslash and new line only";
}

// A value is written in short form without losing digits: 0.1 stays "0.1", a time keeps its ".25",
// and twelve digits stay free of an exponent, which 1e21 does get. The special values need exactly
// the spellings NaN, +Inf and -Inf, with the plus sign.
TEST(MetricsText, SampleValuesAsScrapersReadThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},          {1, "1"},         {-2.5, "-2.5"},          {0.1, "0.1"},
      {1765700000.25, "1765700000.25"},   {1e21, "1e+21"},          {123456789012.0, "123456789012"},
      {kNaN, "NaN"},     {kInf, "+Inf"},   {-kInf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSampleValue(c.value), c.text) << c.value;
}

// Samples from both ends and the middle of the kind numbers. Just outside, -1 and 21 give
// "unknown" instead of an empty label or a read past a table.
TEST(MetricsText, KindLabels) {
  const std::map<int, std::string> expected = {
      {0, "disk_space"}, {4, "http"},      {5, "service_systemd"},       {6, "oracle_tcp"},
      {8, "ping"},       {16, "dns_tcp"},  {20, "remote_desktop_tcp"},    {-1, "unknown"},
      {21, "unknown"},
  };
  for (const auto& [kind, label] : expected) EXPECT_EQ(KindLabel(kind), label) << kind;
}

// Each family has one HELP and one TYPE line, before its samples, and its samples stand together.
TEST(MetricsText, HelpAndTypeOncePerFamilyWithItsSamplesTogether) {
  MetricsSnapshot snapshot;
  // Three tests are needed to show the grouping: text written test by test would repeat each
  // family and fail below. The kinds come out as 0, 4 and 8, and the GUIDs differ in their last
  // digit, so no test is dropped as a duplicate.
  for (int i = 0; i < 3; ++i) {
    auto t = PassingPing();
    t.guid = "{00000000-0000-0000-0000-00000000000" + std::to_string(i) + "}";
    t.kind = i * 4;
    snapshot.tests.push_back(t);
  }
  // With every figure finite, all the process families are written and can be looked for in the
  // list at the end.
  snapshot.process = ProcessFigures{1.5, 4096, 8192, 12, 1024, 1765000000};
  const std::string text = BuildMetricsText(snapshot);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  // State of the walk: how often each family had a HELP and a TYPE line, the family whose samples
  // may come now, and the families already left behind.
  std::map<std::string, int> helps, types;
  std::set<std::string> finished;
  std::string current;
  for (const auto& line : Lines(text)) {
    ASSERT_FALSE(line.empty());
    std::istringstream words(line);
    std::string first, second, third;
    // A header splits into "#", the keyword and the family name, so the third word is the key for
    // both counts. For a sample line only the first word is looked at here.
    words >> first >> second >> third;
    if (first == "#") {
      ++(second == "HELP" ? helps : types)[third];
      if (second == "TYPE") {
        // A count of exactly 1 at this point proves both that HELP came first and that it was not
        // repeated.
        EXPECT_EQ(helps[third], 1) << "HELP before TYPE of " << third;
        // A TYPE line closes the family before it. If the text went from X to Y and back to X, X
        // would already be in the finished set and its next sample would fail.
        if (!current.empty()) finished.insert(current);
        current = third;
      }
      continue;
    }
    // Cut at the first "{" or blank, whichever comes first, so blanks inside label values do not
    // matter and families without labels work too.
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, current) << "a sample outside its family: " << line;
    EXPECT_FALSE(finished.count(name)) << "family " << name << " appears twice";
  }
  for (const auto& [name, count] : helps) EXPECT_EQ(count, 1) << name;
  for (const auto& [name, count] : types) EXPECT_EQ(count, 1) << name;
  // The walk above accepts a text that lacks a family altogether, so the expected names are
  // checked one by one here.
  for (const char* family :
       {"orbeline_test_up", "orbeline_test_state", "orbeline_test_last_run_timestamp_seconds", "orbeline_test_value",
        "orbeline_test_runs_total", "orbeline_test_failures_total", "orbeline_runs_total", "orbeline_skipped_runs_total",
        "orbeline_workers", "orbeline_workers_busy", "orbeline_main_thread_queue_length",
        "orbeline_http_responses_total", "process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_open_fds", "process_max_fds", "process_start_time_seconds"})
    EXPECT_EQ(types.count(family), 1u) << family;
  EXPECT_NE(text.find("# TYPE orbeline_test_runs_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE orbeline_test_up gauge\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
}

// orbeline_test_up only for a test whose last run says up or down; the state always.
TEST(MetricsText, UpIsAbsentWhilePendingNotRunOrSwitchedOff) {
  // States 0, 1 and 2 pass through as they are, and state 3 replaces them when the test or all
  // monitoring is off. The up sample follows the state only for 0 and 2 and needs a last run:
  // "never run" has state 0 like "passed", but its zero time keeps up absent.
  const struct {
    const char* what;
    bool monitoringOn, active;
    double lastRun;
    int state;
    const char* up;  // null: absent
    const char* state_;
  } cases[] = {
      {"passed", true, true, 1765700000, 0, "1", "0"},
      {"failed", true, true, 1765700000, 2, "0", "2"},
      {"notification pending", true, true, 1765700000, 1, nullptr, "1"},
      {"never run", true, true, 0, 0, nullptr, "0"},
      {"switched off", true, false, 1765700000, 0, nullptr, "3"},
      {"monitoring off", false, true, 1765700000, 2, nullptr, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MetricsSnapshot snapshot;
    snapshot.monitoringOn = c.monitoringOn;
    auto t = PassingPing();
    t.active = c.active;
    t.lastRunSeconds = c.lastRun;
    t.state = c.state;
    snapshot.tests.push_back(t);
    const std::string text = BuildMetricsText(snapshot);
    const auto up = Samples(text, "orbeline_test_up");
    // A null expectation means that the family has no sample at all for this test, not that it has
    // the value 0.
    if (c.up) {
      ASSERT_EQ(up.size(), 1u);
      EXPECT_EQ(up[0], "orbeline_test_up" + Labels(t, "ping") + " " + c.up);
    } else {
      // The message is built only when the check fails, so front() is not called on an empty list.
      EXPECT_TRUE(up.empty()) << up.front();
    }
    EXPECT_EQ(Samples(text, "orbeline_test_state"),
              std::vector<std::string>{"orbeline_test_state" + Labels(t, "ping") + " " + c.state_});
    // The time of the last run depends on nothing but having one: it stays while the test or the
    // monitoring is switched off, and a zero time gives no sample instead of a date in 1970.
    EXPECT_EQ(Samples(text, "orbeline_test_last_run_timestamp_seconds").size(), c.lastRun != 0 ? 1u : 0u);
  }
}

// Three tests cover the three forms of a value: NaN gives a sample reading NaN, 12.75 gives a
// number, and a reset value gives no sample. The service figures are all different, so a mix-up
// between two of them would show.
TEST(MetricsText, ValuesCountersAndServiceFigures) {
  MetricsSnapshot snapshot;
  auto failed = PassingPing();
  failed.name = "quote \" back \\ new\nline";
  failed.folder = "Rack \"7\"";
  failed.state = 2;
  failed.value = kNaN;  // a failed timed run measured nothing
  snapshot.tests.push_back(failed);
  auto disk = PassingPing();
  disk.guid = "{00000000-0000-0000-0000-000000000002}";
  disk.kind = 0;
  disk.value = 12.75;
  disk.runs = 3;
  disk.failures = 0;
  snapshot.tests.push_back(disk);
  auto files = PassingPing();
  files.guid = "{00000000-0000-0000-0000-000000000003}";
  files.kind = 2;
  files.value.reset();  // a kind that measures nothing
  snapshot.tests.push_back(files);
  // Runs per kind are a figure of their own and not the sum of the tests' runs: the only ping has
  // 10 runs, yet the expected line says 41.
  snapshot.runsByKind[8] = 41;
  snapshot.skippedRuns = 5;
  snapshot.workers = 7;
  snapshot.busyWorkers = 2;
  snapshot.mainQueueLength = 3;
  // The index is the status class less one, so 100 belongs to 2xx and 1 to 5xx. The entry at index
  // 0 gets no line.
  snapshot.answers = {0, 100, 20, 3, 1};
  const std::string text = BuildMetricsText(snapshot);

  // Written out by hand because Labels does not escape. The new line in the name must become a
  // backslash and an n, or the sample would break into two lines.
  const std::string failedLabels =
      "{guid=\"" + failed.guid + "\",name=\"quote \\\" back \\\\ new\\nline\",folder=\"Rack \\\"7\\\"\",kind=\"ping\"}";
  // The samples follow the order of the snapshot's tests, and the third test is missing because it
  // has no value.
  EXPECT_EQ(Samples(text, "orbeline_test_value"),
            (std::vector<std::string>{"orbeline_test_value" + failedLabels + " NaN",
                                      "orbeline_test_value" + Labels(disk, "disk_space") + " 12.75"}));
  // Unlike the value, the run count is there for all three tests, including the one that measures
  // nothing.
  EXPECT_EQ(Samples(text, "orbeline_test_runs_total"),
            (std::vector<std::string>{"orbeline_test_runs_total" + failedLabels + " 10",
                                      "orbeline_test_runs_total" + Labels(disk, "disk_space") + " 3",
                                      "orbeline_test_runs_total" + Labels(files, "file_exists") + " 10"}));
  EXPECT_EQ(Samples(text, "orbeline_test_failures_total")[0], "orbeline_test_failures_total" + failedLabels + " 2");
  EXPECT_EQ(Samples(text, "orbeline_test_last_run_timestamp_seconds")[0],
            "orbeline_test_last_run_timestamp_seconds" + failedLabels + " 1765700000.25");

  // Searched with find instead of by position, since the order of the kinds is not part of the
  // expectation.
  const auto runs = Samples(text, "orbeline_runs_total");
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kTestKindCount)) << "every kind, also those never run";
  EXPECT_NE(std::find(runs.begin(), runs.end(), "orbeline_runs_total{kind=\"ping\"} 41"), runs.end());
  EXPECT_NE(std::find(runs.begin(), runs.end(), "orbeline_runs_total{kind=\"disk_space\"} 0"), runs.end());
  EXPECT_EQ(Samples(text, "orbeline_skipped_runs_total"), std::vector<std::string>{"orbeline_skipped_runs_total 5"});
  EXPECT_EQ(Samples(text, "orbeline_workers"), std::vector<std::string>{"orbeline_workers 7"});
  EXPECT_EQ(Samples(text, "orbeline_workers_busy"), std::vector<std::string>{"orbeline_workers_busy 2"});
  EXPECT_EQ(Samples(text, "orbeline_main_thread_queue_length"),
            std::vector<std::string>{"orbeline_main_thread_queue_length 3"});
  EXPECT_EQ(Samples(text, "orbeline_http_responses_total"),
            (std::vector<std::string>{"orbeline_http_responses_total{code=\"2xx\"} 100",
                                      "orbeline_http_responses_total{code=\"3xx\"} 20",
                                      "orbeline_http_responses_total{code=\"4xx\"} 3",
                                      "orbeline_http_responses_total{code=\"5xx\"} 1"}));
  EXPECT_TRUE(Samples(text, "process_cpu_seconds_total").empty()) << "no process figures: none shown";
}

// A figure that is NaN counts as not read, and its whole family goes, headers included. Infinity
// is a real answer for the limit of open files and stays as +Inf. In the initializer below, NaN is
// the number of open files and infinity its limit.
TEST(MetricsText, ProcessFiguresLeaveOutWhatCouldNotBeRead) {
  MetricsSnapshot snapshot;
  snapshot.process = ProcessFigures{2.25, 10485760, 104857600, kNaN, kInf, 1765000000.5};
  const std::string text = BuildMetricsText(snapshot);
  EXPECT_EQ(Samples(text, "process_cpu_seconds_total"), std::vector<std::string>{"process_cpu_seconds_total 2.25"});
  EXPECT_EQ(Samples(text, "process_resident_memory_bytes"),
            std::vector<std::string>{"process_resident_memory_bytes 10485760"});
  EXPECT_EQ(Samples(text, "process_max_fds"), std::vector<std::string>{"process_max_fds +Inf"});
  EXPECT_EQ(Samples(text, "process_start_time_seconds"),
            std::vector<std::string>{"process_start_time_seconds 1765000000.5"});
  EXPECT_TRUE(Samples(text, "process_open_fds").empty());
  EXPECT_EQ(text.find("# HELP process_open_fds"), std::string::npos);
}

// ---- the cache over real records ----

struct CacheFixture {
  WebTestKernel web;
  // This reference is bound from web when the fixture is made, so web must stay declared before
  // it.
  TestList& tests = web.Kernel().Tests();
  // Separate from the kernel's own figures: it holds only what a test records through it, so a
  // record without an entry here counts as not measured since the start.
  RunFigures runs;
  MetricsSnapshot service;

  // The service figures go in by the caller's snapshot, so a test can switch monitoring off
  // without touching the kernel.
  std::string Text(MetricsCache& cache) { return cache.Text(tests, &runs, service); }
  // What a cache that never saw the list before makes of it now.
  std::string Fresh() {
    MetricsCache fresh;
    return fresh.Text(tests, &runs, service);
  }
};

// Whatever changed since the last scrape shows at the next one: the kept lines of a test are never
// served once the record (or its folder, or its measured value) differs.
TEST(MetricsCache, EveryChangeShowsAtTheNextScrape) {
  CacheFixture f;
  // A commType of -1 makes a folder. It gives other tests their folder label but gets no samples
  // of its own.
  const std::string folder = f.web.AddTest({.name = "Rack 7", .commType = -1});
  const std::string a = f.web.AddTest({.name = "alpha", .parentGuid = folder});
  const std::string b = f.web.AddTest({.name = "beta", .commType = 0});
  // The records are held as the list's own objects, so an Update through them changes what the
  // next scrape reads without adding anything to the list again.
  const auto recordA = f.tests.FindLast(a);
  const auto recordB = f.tests.FindLast(b);
  MetricsCache cache;
  std::string text = f.Text(cache);
  EXPECT_NE(text.find("name=\"alpha\",folder=\"Rack 7\",kind=\"ping\"} 0\n"), std::string::npos) << text;
  EXPECT_EQ(cache.Kept(), 2u) << "folders are no tests";

  // One change, and a line that must be in the text after it. The steps build on each other, so
  // their order matters: the folder step expects state 2 because of the earlier failure, and the
  // last step expects the folder's new name.
  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string shows;
  };
  // The lines follow from the fields: 5 runs with 4 successes make 1 failure. Measured values
  // reach the text through the run figures and leave the record alone, so they need noticing
  // separately. The second test has nothing recorded there, so its stored 17.5 is shown. Its last
  // run at 10:17:03.250 must give the whole Unix second plus 0.25.
  const Change changes[] = {
      {"a run", [&] { recordA->Update([](TestFields& t) { t.TOTAL_TESTS = 5, t.TOTAL_SUCCESSFUL_TESTS = 4; }); },
       "orbeline_test_failures_total{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack 7\",kind=\"ping\"} 1\n"},
      {"a failure", [&] { recordA->Update([](TestFields& t) { t.STATUS = 1, t.LAST_TESTED = 46000.5; }); },
       "orbeline_test_up{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack 7\",kind=\"ping\"} 0\n"},
      {"a measured value", [&] { f.runs.Record(recordA, 8, kNaN); },
       "orbeline_test_value{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack 7\",kind=\"ping\"} NaN\n"},
      {"the next measured value", [&] { f.runs.Record(recordA, 8, 4.5); },
       "orbeline_test_value{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack 7\",kind=\"ping\"} 4.5\n"},
      {"the folder renamed",
       [&] { f.tests.FindLast(folder)->Update([](TestFields& t) { t.NAME = "Rack \"8\""; }); },
       "orbeline_test_state{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack \\\"8\\\"\",kind=\"ping\"} 2\n"},
      {"a rename", [&] { recordB->Update([](TestFields& t) { t.NAME = "be\nta"; }); },
       "orbeline_test_state{guid=\"" + b + "\",name=\"be\\nta\",folder=\"\",kind=\"disk_space\"} 0\n"},
      {"the stored disk value before any run since the start",
       [&] { recordB->Update([](TestFields& t) { t.LAST_TESTED = 46000.25, t.RESULT_VALUE = 17.5; }); },
       "orbeline_test_value{guid=\"" + b + "\",name=\"be\\nta\",folder=\"\",kind=\"disk_space\"} 17.5\n"},
      {"the time of the last run",
       [&] { recordB->Update([](TestFields& t) { t.LAST_TESTED = EncodeDateTime(2026, 12, 14, 10, 17, 3, 250); }); },
       "orbeline_test_last_run_timestamp_seconds{guid=\"" + b + "\",name=\"be\\nta\",folder=\"\",kind=\"disk_space\"} " +
           FormatSampleValue(static_cast<double>(UnixSecondsFromDateTime(EncodeDateTime(2026, 12, 14, 10, 17, 3))) + 0.25) +
           "\n"},
      {"monitoring off", [&] { f.service.monitoringOn = false; },
       "orbeline_test_state{guid=\"" + a + "\",name=\"alpha\",folder=\"Rack \\\"8\\\"\",kind=\"ping\"} 3\n"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    text = f.Text(cache);
    EXPECT_NE(text.find(change.shows), std::string::npos) << text;
    // The expected line alone would not reveal an old line elsewhere in the text, so the whole
    // answer is compared with that of an empty cache.
    EXPECT_EQ(text, f.Fresh());
  }

  // A removed test is gone, and so are its kept lines.
  f.tests.Remove(recordA);
  text = f.Text(cache);
  EXPECT_EQ(text.find(a), std::string::npos);
  // Only the second test is left; a higher count would mean that lines of removed tests pile up.
  EXPECT_EQ(cache.Kept(), 1u);

  // A GUID listed twice is shown once, so the scraper sees no duplicate series.
  auto twin = std::make_shared<TServerConnection>(f.web.Kernel().Database());
  // The twin is added after the original and is active, so only its repeated GUID can keep it out.
  twin->Update([&](TestFields& t) {
    t.GUID = b;
    t.NAME = "twin";
    t.ACTIVE = true;
  });
  f.tests.Add(twin);
  text = f.Text(cache);
  EXPECT_EQ(text.find("twin"), std::string::npos) << "the first record of the GUID is shown";
  // One sample in all: the first test was removed and the twin is not shown.
  EXPECT_EQ(Samples(text, "orbeline_test_state").size(), 1u) << text;
}

// Random runs, renames, moves and switches over many scrapes: the kept answer always equals the one
// built from nothing.
TEST(MetricsCache, KeptAnswerEqualsAFreshOneAfterRandomChanges) {
  CacheFixture f;
  std::vector<std::string> folders = {f.web.AddTest({.name = "F1", .commType = -1}),
                                      f.web.AddTest({.name = "F2", .commType = -1})};
  std::vector<std::shared_ptr<TServerConnection>> records;
  // Kinds 0 to 20 all occur, those from 0 to 8 twice, so kinds with and without a measured value
  // are mixed.
  for (int i = 0; i < 30; ++i)
    records.push_back(f.tests.FindLast(f.web.AddTest({.name = "t" + std::to_string(i), .commType = i % 21})));
  // A fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  MetricsCache cache;
  for (int round = 0; round < 200; ++round) {
    auto& record = records[random() % records.size()];
    // Some steps change nothing, such as setting the status or folder a record already has.
    // Renaming a folder touches every test in it although none of their records changes.
    switch (random() % 6) {
      case 0: record->Update([&](TestFields& t) { ++t.TOTAL_TESTS, t.LAST_TESTED = 46000 + round; }); break;
      case 1: record->Update([&](TestFields& t) { t.STATUS = static_cast<int>(random() % 2); }); break;
      case 2: record->Update([&](TestFields& t) { t.ACTIVE = !t.ACTIVE; }); break;
      case 3: record->Update([&](TestFields& t) { t.PARENT_GUID = folders[random() % 2]; }); break;
      case 4: f.runs.Record(record, 8, random() % 3 == 0 ? kNaN : static_cast<double>(random() % 100)); break;
      case 5:
        f.tests.FindLast(folders[random() % 2])->Update([&](TestFields& t) { t.NAME = "F" + std::to_string(round); });
        break;
    }
    // About one round in three scrapes, so several changes, also to the same record, can gather
    // before the cache looks again.
    if (random() % 3 == 0) {
      ASSERT_EQ(f.Text(cache), f.Fresh()) << "round " << round;
    }
  }
}

// ---- through the dispatcher ----

TEST(MetricsRoute, AccessAndMethods) {
  // The kernel gets a pointer to this source, so it is declared before web and outlives it.
  FakeProcessFigureSource process;
  process.Set(ProcessFigures{1.5, 4096, 8192, 12, 1024, 1765000000});
  WebTestKernel::Options options;
  options.username = "admin";
  options.password = "s3cret";
  options.processFigures = &process;
  WebTestKernel web(options);
  const std::map<std::string, std::string> login = {{"Authorization", BasicAuthorization("admin", "s3cret")}};
  web.AddTest({.name = "gateway"});

  auto reply = web.Get("/metrics", login);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.body.find("name=\"gateway\""), std::string::npos);
  // The leading new line ties the match to the start of a line, so a HELP or TYPE line cannot
  // satisfy it.
  EXPECT_NE(reply.body.find("\nprocess_open_fds 12\n"), std::string::npos) << "figures of the kernel's source";
  EXPECT_EQ(web.Request("HEAD", "/metrics", login).status, 200);

  EXPECT_EQ(web.Get("/metrics").status, 401) << "no credentials";
  EXPECT_EQ(web.Get("/metrics", {{"Authorization", BasicAuthorization("admin", "wrong")}}).status, 401);
  // Sent with a valid login, so the refusal is about the method and not about access.
  const auto post = web.Request("POST", "/metrics", login, "", "application/x-www-form-urlencoded");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");

  // From here on the requests carry no login.
  web.Kernel().ChangeSettings([](TSettings& s) { s.MetricsOpen = true; });
  EXPECT_EQ(web.Get("/metrics").status, 200) << "opened by the setting";
  EXPECT_EQ(web.Get("/main").status, 401) << "the setting opens nothing else";
  // Answered 405 and not 401: the setting lifts the login for this path but adds no method to it.
  EXPECT_EQ(web.Request("POST", "/metrics", {}, "", "application/x-www-form-urlencoded").status, 405);
}

// The figures the kernel counts reach the answer: runs per kind from a worker's run, the answers by
// status class from the web server (the status feed answered on the waiting thread included).
TEST(MetricsRoute, KernelFiguresReachTheAnswer) {
  // Default options ask for no login, so the requests below need no header, and they give the
  // kernel no source of process figures.
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "gateway", .commType = 8});
  web.Context().CheckNow(false, guid);
  // First wait until the run has happened, then until the workers have finished with it. A scrape
  // before that could miss the run's count or its value.
  web.Runs().WaitForRuns(1);
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(web.Get("/getserverstatus").status, 200);
  EXPECT_EQ(web.Get("/no-such-file.htm").status, 404);

  const std::string text = web.Get("/metrics").body;
  EXPECT_NE(text.find("orbeline_runs_total{kind=\"ping\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("orbeline_test_up{guid=\"" + guid + "\",name=\"gateway\",folder=\"\",kind=\"ping\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Samples(text, "orbeline_test_value").size(), 1u) << "a ping's answer time";
  // Index 1 holds the 2xx answers and index 3 the 4xx ones. These are lower bounds, because the
  // request for the metrics is an answer as well.
  const auto answers = web.Kernel().HttpAnswerCounts();
  EXPECT_GE(answers[1], 3u);
  EXPECT_GE(answers[3], 1u);
  EXPECT_NE(text.find("orbeline_workers "), std::string::npos);
  EXPECT_EQ(Samples(text, "process_cpu_seconds_total").size(), 0u) << "no source of process figures";
  const auto responses = Samples(text, "orbeline_http_responses_total");
  ASSERT_EQ(responses.size(), 4u);
  // The four codes stand in the order 2xx, 3xx, 4xx, 5xx, so positions 0 and 2 are the ones the
  // requests above have raised.
  EXPECT_NE(responses[0], "orbeline_http_responses_total{code=\"2xx\"} 0");
  EXPECT_NE(responses[2], "orbeline_http_responses_total{code=\"4xx\"} 0");
}

}  // namespace
}  // namespace orl
