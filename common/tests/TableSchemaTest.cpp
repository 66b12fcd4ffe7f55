/*
 * Checks table creation against real database files in a temporary program folder, reading the
 * results back through client connections. The tests share one sequence: build the folder and a
 * fake clock, start an engine on the folder, create tables, then connect a client and query it.
 * Where a step must run without a connected client, the earlier client sits in an inner scope that
 * ends first. The last test turns to the engine's shutdown and its effect on connected and late
 * clients.
 */
#include "common/TableSchema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Collects one column of the result in row order, so callers can compare whole vectors and catch
// missing, extra and misplaced rows in a single check.
std::vector<std::string> Column(TDBClient& db, const std::string& sql, int col = 0) {
  std::vector<std::string> out;
  auto st = db.Prepare(sql);
  while (st.Step()) out.push_back(st.Text(col));
  return out;
}

TEST(TableSchema, EnsureTestTableCreatesTheColumnsAndIndexesInOrder) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  ASSERT_TRUE(EnsureTestTable(engine));
  TDBClient db;
  db.Connect(engine);
  // Vector comparison is positional: a column that is present but moved fails just like a missing
  // one.
  const std::vector<std::string> expected = {
      "GUID", "PARENT_GUID", "DEPENDANT_GUID", "NAME", "ADDRESS", "PORT", "USE_SSL", "USE_AUTHENTICATION",
      "ACTIVE", "COMM_TYPE", "EVENT_LOG_TYPE", "USERNAME", "PASSWORD", "STATUS", "PREVIOUS_STATUS", "INTERVAL",
      "INTERVAL_SECONDS", "TESTS_SINCE_CHANGE", "TOTAL_TESTS", "TOTAL_SUCCESSFUL_TESTS", "SERVICE_NAME",
      "LAST_ERROR", "PERF_OBJECT", "PERF_INSTANCE", "PERF_COUNTER", "PING_TIMEOUT", "FAILCON",
      "FAILCON_TEXT_VALUE", "FAILCON_VALUE", "RESULT_VALUE", "LAST_TESTED", "MONITORING_STARTED"};
  // The second argument is the schema to look in, here the attached ff_TEST; the function yields
  // one row per column in declaration order.
  EXPECT_EQ(Column(db, "SELECT name FROM pragma_table_info('TEST', 'ff_TEST')"), expected);
  // ORDER BY fixes the sequence, so the check does not depend on which index was created first. An
  // additional index on TEST would fail it too.
  EXPECT_EQ(Column(db, "SELECT name FROM ff_TEST.sqlite_master WHERE type='index' AND tbl_name='TEST' ORDER BY name"),
            (std::vector<std::string>{"idxGUID", "idxName", "idxParent"}));
  // idxGUID is unique and case-insensitive.
  db.Execute("INSERT INTO TEST (GUID) VALUES ('{ABC}')");
  EXPECT_THROW(db.Execute("INSERT INTO TEST (GUID) VALUES ('{abc}')"), std::exception);
}

TEST(TableSchema, AnExistingTestFileIsLeftUntouched) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  ASSERT_TRUE(EnsureTestTable(engine));
  {
    // This client must be gone before the second EnsureTestTable, so that call meets a file with
    // data but no connection from here.
    TDBClient db;
    db.Connect(engine);
    db.Execute("INSERT INTO TEST (GUID, NAME) VALUES ('{1}', 'kept')");
  }
  // The second call must also report success; the surviving row shows that the table was not
  // created anew.
  ASSERT_TRUE(EnsureTestTable(engine));
  TDBClient db;
  db.Connect(engine);
  EXPECT_EQ(Column(db, "SELECT NAME FROM TEST"), std::vector<std::string>{"kept"});
}

// A TEST.FF2 from before the certificate table gets it; its rows stay. A second start adds nothing.
TEST(TableSchema, AnOlderTestFileGetsTheCertificateTable) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  {
    // Plain SQLite writes the file before an engine exists, giving TEST just two columns and no
    // TEST_CERTIFICATE.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.DatabaseFolder() + "TEST.FF2").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE TEST (GUID VARCHAR(40) COLLATE NOCASE, NAME VARCHAR(255));"
                               "INSERT INTO TEST VALUES ('{1}', 'kept');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  // Pass 0 has to add the table and pass 1 finds it there; both must see the same six columns and
  // the kept row.
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(EnsureTestTable(engine)) << "start " << start;
    TDBClient db;
    db.Connect(engine);
    EXPECT_EQ(Column(db, "SELECT NAME FROM TEST"), std::vector<std::string>{"kept"});
    EXPECT_EQ(Column(db, "SELECT name FROM pragma_table_info('TEST_CERTIFICATE', 'ff_TEST')"),
              (std::vector<std::string>{"GUID", "NOT_AFTER", "SUBJECT", "ISSUER", "CHECKED", "VERIFY"}));
  }
}

TEST(TableSchema, InstalledTablesAreCreatedOnceAndNeverByAConnection) {
  testing::TempProgramFolder folder(false);
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  {
    TDBClient db;
    db.Connect(engine);
    EXPECT_THROW(db.Execute("SELECT * FROM ACTION"), std::exception);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.DatabaseFolder() + "ACTION.FF2")) << "a connection never creates files";
  // The engine is already running at this point, so the client connected next also proves that new
  // files are picked up without a restart.
  CreateInstallationTables(folder.DatabaseFolder());
  TDBClient db;
  db.Connect(engine);
  for (const char* t : {"ACTION", "TEST_DATA", "TEST_EVENT"}) EXPECT_NO_THROW(db.Execute(std::string("SELECT * FROM ") + t));
}

TEST(TableSchema, ShutdownRefusesNewClientsAndWaitsForConnectedOnes) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  auto db = std::make_unique<TDBClient>();
  db->Connect(engine);
  // Atomic because the stopper thread writes it while the test thread reads it.
  std::atomic<bool> down{false};
  std::thread stopper([&] {
    engine.Shutdown();
    down = true;
  });
  // Gives a Shutdown that fails to wait enough time to return and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(down) << "shutdown must wait for the connected client";
  // Destroying the client is what lets Shutdown return; joining before this would block for good.
  db.reset();
  stopper.join();
  EXPECT_TRUE(down);
  TDBClient late;
  EXPECT_THROW(late.Connect(engine), std::exception);
}

}  // namespace
}  // namespace orl
