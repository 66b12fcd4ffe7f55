// Database cost of the service, side by side in one run:
//  - the writes of one test run (a measured value, then the test's row) through the former
//    connection-per-operation path, re-created here with the raw engine, against the kept
//    connections alone and in main-thread batches;
//  - start-up: loading 10,000 tests with their actions from a database that also holds 1 million
//    measured values, the former two operations per test against the one-pass load, and the
//    kernel's whole start until the web port listens.
// Run from the build folder: ./bench/orl_storage_bench (the start-up database is built once, ~1 min).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/TestList.h"

namespace {

namespace fs = std::filesystem;

class FixedClock final : public orl::Clock {
 public:
  double Now() const override { return now; }
  double now = orl::EncodeDateTime(2026, 12, 14, 10, 0, 0);
};

// A program folder in a fresh temporary directory: vtpages/, database/ with every table, registry/.
struct ProgramFolder {
  ProgramFolder() {
    char pattern[] = "/tmp/orl_storage_bench_XXXXXX";
    path = ::mkdtemp(pattern);
    path += "/";
    fs::create_directories(path + "vtpages");
    fs::create_directories(path + "registry");
    fs::create_directories(path + "database");
    orl::CreateInstallationTables(path + "database/");
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string Database() const { return path + "database/"; }
  std::string path;
};

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    std::abort();
  }
}

// The former per-operation connection: an in-memory database with the four files attached, opened
// for one operation and closed again (the files keep their default synchronous level, FULL).
sqlite3* OpenPerOperation(const std::string& folder) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, orl::TDBServer::kRequestTimeoutMs);
  for (const auto& table : orl::TDBServer::TableNames())
    Exec(db, "ATTACH DATABASE 'file:" + folder + table + ".FF2?mode=rw' AS ff_" + table);
  return db;
}

void BindRun(sqlite3_stmt* st, const std::string& guid, double value) {
  sqlite3_bind_text(st, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 2, value);
}

std::shared_ptr<orl::TServerConnection> StoredTest(orl::TDBServer& engine) {
  auto t = std::make_shared<orl::TServerConnection>(engine);
  t->Update([](orl::TestFields& f) {
    f.GUID = orl::NewGuid();
    f.NAME = "bench";
    f.COMM_TYPE = 0;
    f.ADDRESS = "127.0.0.1";
  });
  t->SaveToDB();
  return t;
}

// The writes of one run the former way: AddDataValue and SaveToDB, each on its own connection.
void BM_RunWrites_ConnectionPerOperation(benchmark::State& state) {
  ProgramFolder folder;
  FixedClock clock;
  std::string guid;
  {
    orl::TDBServer engine(folder.Database(), clock);
    engine.Start();
    orl::EnsureTestTable(engine);
    guid = StoredTest(engine)->GUID();
  }
  double value = 0;
  for (auto _ : state) {
    value += 1;
    sqlite3* db = OpenPerOperation(folder.Database());
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (?1, ?2, ?2)", -1, &st, nullptr);
    BindRun(st, guid, value);
    sqlite3_step(st);
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);

    db = OpenPerOperation(folder.Database());
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_prepare_v2(db, "SELECT COMM_TYPE FROM TEST WHERE GUID = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "UPDATE TEST SET TOTAL_TESTS = ?2, LAST_TESTED = ?2, STATUS = 0 WHERE GUID = ?1", -1, &st,
                       nullptr);
    BindRun(st, guid, value);
    sqlite3_step(st);
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunWrites_ConnectionPerOperation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the records on kept connections, each operation alone (as request threads and a
// main thread without batches store).
void BM_RunWrites_KeptConnection(benchmark::State& state) {
  ProgramFolder folder;
  FixedClock clock;
  orl::TDBServer engine(folder.Database(), clock);
  engine.Start();
  orl::EnsureTestTable(engine);
  auto t = StoredTest(engine);
  double value = 0;
  for (auto _ : state) {
    value += 1;
    t->AddDataValue(clock.now, value);
    t->Update([&](orl::TestFields& f) { f.TOTAL_TESTS = static_cast<int>(value); });
    t->SaveToDB();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunWrites_KeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main thread taking what has queued in one batch: range(0) runs of different tests per commit.
void BM_RunWrites_KeptConnectionBatch(benchmark::State& state) {
  ProgramFolder folder;
  FixedClock clock;
  orl::TDBServer engine(folder.Database(), clock);
  engine.Start();
  orl::EnsureTestTable(engine);
  std::vector<std::shared_ptr<orl::TServerConnection>> tests;
  for (int i = 0; i < state.range(0); ++i) tests.push_back(StoredTest(engine));
  double value = 0;
  for (auto _ : state) {
    value += 1;
    if (!engine.BeginBatch()) state.SkipWithError("no batch");
    for (auto& t : tests) {
      t->AddDataValue(clock.now, value);
      t->Update([&](orl::TestFields& f) { f.TOTAL_TESTS = static_cast<int>(value); });
      t->SaveToDB();
    }
    if (!engine.CommitBatch()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunWrites_KeptConnectionBatch)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A database of 10,000 tests, one action each, and 1 million measured values; built once.
struct StartupDatabase {
  static constexpr int kTests = 10000;
  static constexpr int kValues = 1000000;
  StartupDatabase() {
    orl::TDBServer engine(folder.Database(), clock);
    engine.Start();
    orl::EnsureTestTable(engine);
    engine.Shutdown();
    sqlite3* db = OpenPerOperation(folder.Database());
    Exec(db, "BEGIN");
    sqlite3_stmt* test = nullptr;
    sqlite3_stmt* action = nullptr;
    sqlite3_stmt* data = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO TEST (GUID, PARENT_GUID, NAME, ADDRESS, PORT, ACTIVE, COMM_TYPE, INTERVAL, "
                       "INTERVAL_SECONDS, TOTAL_TESTS, TOTAL_SUCCESSFUL_TESTS, LAST_ERROR, MONITORING_STARTED) "
                       "VALUES (?1, '', ?2, '127.0.0.1', 80, 1, 3, 0, 60, 100, 99, 'none.', 46000)",
                       -1, &test, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO ACTION (GUID, PARENT_GUID, TYPE, TARGET, DETAIL, CONDITION, REPEAT_COUNT, "
                       "USE_DEFAULT, USERNAME, PASSWORD) VALUES (?1, ?2, 0, 'admin@example.org', 'down', 1, 3, 1, '', '')",
                       -1, &action, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (?1, ?2, ?3)", -1, &data, nullptr);
    std::vector<std::string> guids;
    for (int i = 0; i < kTests; ++i) {
      guids.push_back(orl::NewGuid());
      const std::string name = "test " + std::to_string(i);
      sqlite3_bind_text(test, 1, guids.back().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(test, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(test);
      sqlite3_reset(test);
      const std::string actionGuid = orl::NewGuid();
      sqlite3_bind_text(action, 1, actionGuid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(action, 2, guids.back().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(action);
      sqlite3_reset(action);
    }
    for (int i = 0; i < kValues; ++i) {
      sqlite3_bind_text(data, 1, guids[static_cast<std::size_t>(i % kTests)].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(data, 2, i % 500);
      sqlite3_bind_double(data, 3, 46000.0 + i / 86400.0);
      sqlite3_step(data);
      sqlite3_reset(data);
    }
    sqlite3_finalize(test);
    sqlite3_finalize(action);
    sqlite3_finalize(data);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  static StartupDatabase& Get() {
    static StartupDatabase database;
    return database;
  }
  ProgramFolder folder;
  FixedClock clock;
};

struct Kernel {
  explicit Kernel(const std::string& programFolder, const orl::Clock& clock)
      : hive(programFolder + "registry/HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE") {
    hive.WriteInteger(orl::kSettingsKey, "HTTPPort", 0);
    orl::KernelEnvironment env;
    env.programFolder = programFolder;
    env.anyFreeHttpPort = true;
    env.registry = &hive;
    env.clock = &clock;
    env.mainQueue = &queue;
    env.checkLoop = [](orl::TVTKernel&, orl::TUtilityThread&) {};  // nothing runs: only the start counts
    env.sweeperLoop = [](orl::TVTKernel&, orl::TUtilityThread&) {};
    env.backupLoop = [](orl::TVTKernel&, orl::TUtilityThread&) {};
    kernel = std::make_unique<orl::TVTKernel>(env, started);
  }
  orl::HiveFileRegistry hive;
  orl::MainThreadQueue queue;
  bool started = false;
  std::unique_ptr<orl::TVTKernel> kernel;
};

// The one-pass load of 10,000 tests with their actions.
void BM_LoadTests_OnePass_10000(benchmark::State& state) {
  auto& database = StartupDatabase::Get();
  Kernel k(database.folder.path, database.clock);
  if (!k.started) state.SkipWithError("the kernel did not start");
  for (auto _ : state) {
    orl::TestList list;
    k.kernel->LoadTests(list);
    if (list.Size() != StartupDatabase::kTests) state.SkipWithError("not every test loaded");
  }
  state.SetItemsProcessed(state.iterations() * StartupDatabase::kTests);
}
BENCHMARK(BM_LoadTests_OnePass_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The former load: per test, LoadFromDB and LoadActionsFromDB, each on a connection opened for it
// (the engine's kept connections are closed after every operation). 1,000 of the 10,000 tests.
void BM_LoadTests_TwoConnectionsPerTest_1000(benchmark::State& state) {
  auto& database = StartupDatabase::Get();
  orl::TDBServer engine(database.folder.Database(), database.clock);
  engine.Start();
  std::vector<std::string> guids;
  {
    sqlite3* db = OpenPerOperation(database.folder.Database());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT GUID FROM TEST ORDER BY rowid LIMIT 1000", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) guids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    for (const auto& guid : guids) {
      orl::TServerConnection t(engine);
      t.Update([&](orl::TestFields& f) { f.GUID = guid; });
      t.LoadFromDB();
      engine.CloseConnections();
      t.LoadActionsFromDB();
      engine.CloseConnections();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(guids.size()));
}
BENCHMARK(BM_LoadTests_TwoConnectionsPerTest_1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The kernel's whole start (engine, checks, settings, LoadTests, HTTP listener) over the database of
// 10,000 tests and 1 million values: the time until the web port listens.
void BM_KernelStartToWebPort_10000(benchmark::State& state) {
  auto& database = StartupDatabase::Get();
  for (auto _ : state) {
    Kernel k(database.folder.path, database.clock);
    if (!k.started || k.kernel->HttpPort() <= 0) state.SkipWithError("the kernel did not start");
    state.PauseTiming();
    k.kernel.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KernelStartToWebPort_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The part of the start that reads every page of every file: the integrity check of TDBServer::Start.
void BM_EngineStartChecks_10000(benchmark::State& state) {
  auto& database = StartupDatabase::Get();
  for (auto _ : state) {
    orl::TDBServer engine(database.folder.Database(), database.clock);
    if (!engine.Start().empty()) state.SkipWithError("a file failed its check");
  }
}
BENCHMARK(BM_EngineStartChecks_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
