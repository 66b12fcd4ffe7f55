// Chart images end to end from a real database file: the query of the window, the series, the
// drawing and the JPEG file. The detail chart over 3 days of minute values (4,320 points) and the
// daily availability chart over 3 days of status events, both large (800 × 600).
//
// ORL_CHART_BENCH_DIR names a folder to build the program folder in (kept afterwards, so
// bench/chart_compare.sh can draw the same values with rrdtool); without it a temporary folder is
// used and removed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/charts/ChartImage.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"

namespace {

namespace fs = std::filesystem;

class FixedClock final : public orl::Clock {
 public:
  double Now() const override { return orl::EncodeDateTime(2026, 12, 14, 10, 0, 0); }
};

constexpr const char* kGuid = "{6F1C2E0A-3B7D-4C55-9A1E-2D8B7C4F0E91}";
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// A program folder with 3 days of minute values and a status change every 6 hours for one test.
class ChartData {
 public:
  ChartData() {
    const char* dir = std::getenv("ORL_CHART_BENCH_DIR");
    if (dir && *dir) {
      root_ = fs::path(dir);
      keep_ = true;
      fs::remove_all(root_ / "database");
    } else {
      char name[] = "/tmp/orl_chart_bench.XXXXXX";
      if (!mkdtemp(name)) std::abort();
      root_ = name;
    }
    fs::create_directories(root_ / "database");
    fs::create_directories(root_ / "vtpages");
    orl::CreateInstallationTables((root_ / "database").string());
    engine_ = std::make_unique<orl::TDBServer>((root_ / "database").string(), clock_);
    engine_->Start();
    Fill();
    record_ = std::make_shared<orl::TServerConnection>(*engine_);
    record_->Update([](orl::TestFields& t) {
      t.GUID = kGuid;
      t.COMM_TYPE = 4;  // HTTP: "Time To Contact (ms)"
      t.ACTIVE = true;
    });
    tests_.Add(record_);
  }
  ~ChartData() {
    tests_.Clear();
    record_.reset();
    engine_->Shutdown();
    std::error_code ignored;
    if (!keep_) fs::remove_all(root_, ignored);
  }

  std::string Make(int kind) {
    const double now = clock_.Now();
    return orl::MakeChartImage(kind, tests_.FindAll(kGuid).front().get(), now - 3, now, true, true, kSession,
                               orl::ChartPlace{(root_ / "vtpages").string(), &clock_});
  }

 private:
  void Fill() {
    orl::TDBClient db;
    db.Connect(*engine_);
    db.StartTransaction();
    const double now = clock_.Now();
    auto data = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
    for (int i = 0; i < 4320; ++i) {
      const double value = 40 + 25 * ((i * 7919) % 101) / 100.0 + (i % 360 < 30 ? 120 : 0);
      data.Bind("GUID", kGuid).Bind("VALUE", value).Bind("TS", now - 3 + (i + 1) / 1440.0);
      data.Execute();
      data.Reset();
    }
    auto events = db.Prepare(
        "INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
        "VALUES (:GUID, :STATUS, :PREVIOUS, 'x', :TS)");
    int previous = 0;
    for (int i = 1; i < 12; ++i) {
      const int status = i % 4;
      events.Bind("GUID", kGuid).Bind("STATUS", status).Bind("PREVIOUS", previous).Bind("TS", now - 3 + i * 0.25);
      events.Execute();
      events.Reset();
      previous = status;
    }
    db.Commit();
  }

  FixedClock clock_;
  fs::path root_;
  bool keep_ = false;
  std::unique_ptr<orl::TDBServer> engine_;
  std::shared_ptr<orl::TServerConnection> record_;
  orl::TestList tests_;
};

ChartData& Data() {
  static ChartData data;
  return data;
}

void BM_DetailChartLarge3DaysOfMinutes(benchmark::State& state) {
  ChartData& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(data.Make(1));
}
BENCHMARK(BM_DetailChartLarge3DaysOfMinutes)->Unit(benchmark::kMillisecond);

void BM_DailyAvailabilityLarge3Days(benchmark::State& state) {
  ChartData& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(data.Make(2));
}
BENCHMARK(BM_DailyAvailabilityLarge3Days)->Unit(benchmark::kMillisecond);

void BM_ContinuityLarge3Days(benchmark::State& state) {
  ChartData& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(data.Make(3));
}
BENCHMARK(BM_ContinuityLarge3Days)->Unit(benchmark::kMillisecond);

void BM_PieLarge3Days(benchmark::State& state) {
  ChartData& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(data.Make(4));
}
BENCHMARK(BM_PieLarge3Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
