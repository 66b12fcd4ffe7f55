// The web interface's own work per request, without the network: the status feed and "/status.json"
// over 1,000 tests with "/metrics" and the JSON API's status beside it, a template page with its tags substituted, the
// boundary check of the plain file route, and the CSV
// of a test's detail report over 100,000 stored values.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "service/engine/RunFigures.h"
#include "service/engine/TestList.h"
#include "service/web/DetailReportPage.h"
#include "service/web/MetricsCache.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/ApiRouter.h"
#include "service/web/StatusFeed.h"
#include "service/web/StatusJson.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/FakePageContext.h"

namespace {

class FixedClock final : public orl::Clock {
 public:
  double Now() const override { return orl::EncodeDateTime(2026, 12, 14, 10, 0, 0); }
};

// n tests with two actions each, a mix of states and switched-off tests.
void FillList(orl::TDBServer& engine, orl::TestList& list, int n) {
  for (int i = 0; i < n; ++i) {
    auto t = std::make_shared<orl::TServerConnection>(engine);
    t->Update([&](orl::TestFields& f) {
      f.GUID = orl::NewGuid();
      f.COMM_TYPE = 8;
      f.ACTIVE = i % 10 != 0;
      f.STATUS = i % 7 == 0 ? 1 : 0;
      f.TESTS_SINCE_CHANGE = i % 4;
    });
    for (int a = 0; a < 2; ++a) {
      auto action = std::make_shared<orl::TTestAction>(&engine);
      action->Update([&](orl::ActionFields& f) {
        f.CONDITION = a == 0;
        f.REPEAT_COUNT = 3;
      });
      t->AddAction(action);
    }
    list.Add(t);
  }
}

// The feed built from the records on every poll.
void BM_StatusFeed(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orl::BuildStatusFeed(list, true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusFeed)->Arg(1000)->Arg(10000);

// A poll of an unchanged list through the kept bytes.
void BM_StatusFeedKept(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  orl::StatusFeedCache cache;
  for (auto _ : state) benchmark::DoNotOptimize(cache.Get(list, true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusFeedKept)->Arg(1000)->Arg(10000);

// "/status.json" built from the records (what a poll costs right after a run), with an availability
// already known for every test.
void BM_StatusJson(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  const orl::AvailabilityOf availability = [](const orl::TestFields&) { return std::optional<double>(99.5); };
  for (auto _ : state) benchmark::DoNotOptimize(orl::BuildStatusJson(list, nullptr, true, availability));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusJson)->Arg(1000);

// A poll of "/status.json" while nothing ran: the kept bytes.
void BM_StatusJsonKept(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  orl::StatusJsonCache cache;
  const orl::AvailabilityOf availability = [](const orl::TestFields&) { return std::optional<double>(99.5); };
  for (auto _ : state) benchmark::DoNotOptimize(cache.Get(list, nullptr, true, 100, availability));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusJsonKept)->Arg(1000)->Arg(10000);

// Tests as "/metrics" sees them after a day of runs: a name, a time of the last run, counters and a
// measured value each.
void MarkRun(orl::TestList& list, orl::RunFigures& runs, int round) {
  int i = 0;
  for (const auto& t : list.Snapshot()) {
    t->Update([&](orl::TestFields& f) {
      f.NAME = "web server " + std::to_string(i);
      f.LAST_TESTED = orl::EncodeDateTime(2026, 12, 14, 9, 0, 0) + round * orl::kOneSecond;
      f.TOTAL_TESTS = 1000 + round;
      f.TOTAL_SUCCESSFUL_TESTS = 990;
    });
    runs.Record(t, 8, 3.25 + i % 10);
    ++i;
  }
}

// A scrape of "/metrics" while no test changed since the last one: every test's lines are kept.
void BM_MetricsKept(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  orl::RunFigures runs;
  MarkRun(list, runs, 0);
  orl::MetricsSnapshot service;
  orl::MetricsCache cache;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = cache.Text(list, &runs, service).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MetricsKept)->Arg(1000)->Arg(10000);

// A scrape after every test ran since the last one (1,000 tests at a 1 s interval scraped every
// second): every test is rendered anew. The change itself is made outside the timing.
void BM_MetricsAllChanged(benchmark::State& state) {
  FixedClock clock;
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), clock);
  orl::TestList list;
  FillList(engine, list, static_cast<int>(state.range(0)));
  orl::RunFigures runs;
  orl::MetricsSnapshot service;
  orl::MetricsCache cache;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MarkRun(list, runs, ++round);
    state.ResumeTiming();
    benchmark::DoNotOptimize(cache.Text(list, &runs, service));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MetricsAllChanged)->Arg(1000);

// GET /api/v1/status over the same list: every test's state, name, last run and detail as JSON.
void BM_ApiStatus(benchmark::State& state) {
  orl::testing::FakePageContext context(std::filesystem::temp_directory_path().string());
  orl::TDBServer engine(std::filesystem::temp_directory_path().string(), context.clock);
  FillList(engine, context.tests, static_cast<int>(state.range(0)));
  context.settings.ServiceStatus = true;
  for (auto _ : state) {
    orl::WebRequest request("GET", "/api/v1/status", {});
    orl::WebResponse response;
    orl::HandleApiRequest(context, request, response, orl::ApiRight::kRead);
    benchmark::DoNotOptimize(response.ContentText().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  context.tests.Clear();  // the records go before their engine
}
BENCHMARK(BM_ApiStatus)->Arg(1000);

// A page of about 20 KB with 30 tags substituted one after the other, as the main page does.
void BM_TemplatePage(benchmark::State& state) {
  std::string raw;
  for (int i = 0; i < 30; ++i)
    raw += "<tr><td class=\"testdetailstitle\">Field " + std::to_string(i) + "</td><td><%TAG_" + std::to_string(i) +
           "%></td></tr>\n" + std::string(600, 'x') + "\n";
  for (auto _ : state) {
    orl::PageText page = orl::PageText::FromRaw(raw);
    orl::ReplaceFamilyName(page);
    for (int i = 0; i < 30; ++i)
      orl::ReplaceTagText(page, "<%TAG_" + std::to_string(i) + "%>", "value <" + std::to_string(i) + ">");
    benchmark::DoNotOptimize(page.Text());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_TemplatePage);

void BM_ResolveStaticFile(benchmark::State& state) {
  const std::string folder = std::string(ORL_SOURCE_DIR) + "/web/vtpages";
  for (auto _ : state) benchmark::DoNotOptimize(orl::ResolveInsideFolder(folder, "/images/sServerGood.gif", true));
}
BENCHMARK(BM_ResolveStaticFile);

// range rows of values (one a minute up to now) and one event per hundred values, in one transaction.
void FillReportRows(orl::TDBServer& engine, const std::string& guid, int rows, double now) {
  orl::TDBClient db;
  db.Connect(engine);
  db.StartTransaction();
  auto values = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
  auto events = db.Prepare(
      "INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
      "VALUES (:GUID, :STATUS, :PREVIOUS_STATUS, :LAST_ERROR, :TS)");
  for (int i = 0; i < rows; ++i) {
    const double at = now - (rows - i) / 1440.0;
    values.Bind("GUID", guid).Bind("VALUE", 12.5 + i % 97).Bind("TS", at);
    values.Execute();
    values.Reset();
    if (i % 100 != 0) continue;
    events.Bind("GUID", guid)
        .Bind("STATUS", (i / 100) % 3)
        .Bind("PREVIOUS_STATUS", (i / 100 + 2) % 3)
        .Bind("LAST_ERROR", "Connection refused, port 80")
        .Bind("TS", at);
    events.Execute();
    events.Reset();
  }
  db.Commit();
}

// The CSV download of a test with range(0) values and range(0) / 100 events, over "all": time per
// report, rows per second, and the size of the text it builds.
void BM_DetailReportCsv(benchmark::State& state) {
  char pattern[] = "/tmp/orl_web_bench_XXXXXX";
  const std::string folder = std::string(::mkdtemp(pattern)) + "/";
  orl::CreateInstallationTables(folder);
  FixedClock clock;
  const std::string guid = orl::NewGuid();
  const auto rows = static_cast<int>(state.range(0));
  {
    orl::TDBServer engine(folder, clock);
    engine.Start();
    FillReportRows(engine, guid, rows, clock.Now());
    const orl::ChartWindow window = orl::ChartQueryWindow(0, clock.Now());
    std::size_t size = 0;
    for (auto _ : state) {
      const std::string csv = orl::DetailReportCsv(engine, guid, window);
      size = csv.size();
      benchmark::DoNotOptimize(csv.data());
    }
    state.SetItemsProcessed(state.iterations() * (rows + (rows + 99) / 100));
    state.counters["csv_bytes"] = static_cast<double>(size);
    engine.Shutdown();
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_DetailReportCsv)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
