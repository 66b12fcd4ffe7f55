// The kept connections under the records: batches on one thread, durability across a killed process,
// and table files that change under a kept connection.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/DatabaseError.h"
#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

class KeptStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.Start().empty());
    ASSERT_TRUE(EnsureTestTable(engine_));
  }

  std::shared_ptr<TServerConnection> NewTest(const std::string& name) {
    auto t = std::make_shared<TServerConnection>(engine_);
    t->Update([&](TestFields& f) {
      f.GUID = NewGuid();
      f.NAME = name;
      f.COMM_TYPE = 0;  // a brand-new kind-0 test keeps its statistics when stored
      f.TOTAL_TESTS = 1;
    });
    return t;
  }

  int Count(const std::string& sql, const std::string& guid = "") {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare(sql);
    if (sql.find(":GUID") != std::string::npos) st.Bind("GUID", guid);
    return st.Step() ? st.Int(0) : -1;
  }

  int StoredTotal(const std::string& guid) {
    return Count("SELECT TOTAL_TESTS FROM TEST WHERE GUID = :GUID", guid);
  }

  testing::TempProgramFolder folder_;
  testing::FakeClock clock_;
  TDBServer engine_{folder_.DatabaseFolder(), clock_};
};

// The writes of one run as a worker hands them over: value, event, row.
void StoreRun(TServerConnection& t, double when, double value) {
  t.Update([](TestFields& f) { ++f.TOTAL_TESTS; });
  t.AddDataValue(when, value);
  t.AddStatusEvent(1, 0, when, "failed");
  t.SaveToDB();
}

TEST_F(KeptStorageTest, EveryBatchedOperationIsStoredOnceTheBatchCommits) {
  auto a = NewTest("a"), b = NewTest("b");
  ASSERT_TRUE(engine_.BeginBatch());
  StoreRun(*a, 46000.1, 1.0);
  StoreRun(*b, 46000.1, 2.0);
  // Not visible to another thread before the commit (this thread's clients are in the batch).
  int seenOutside = -1;
  std::thread([&] { seenOutside = Count("SELECT count(*) FROM TEST_DATA"); }).join();
  EXPECT_EQ(seenOutside, 0);
  ASSERT_TRUE(engine_.CommitBatch());
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", a->GUID()), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", b->GUID()), 1);
  EXPECT_EQ(StoredTotal(a->GUID()), 2);
  EXPECT_EQ(StoredTotal(b->GUID()), 2);
  EXPECT_FALSE(a->Modified());
  EXPECT_FALSE(engine_.CommitBatch());  // no batch is open any more
}

TEST_F(KeptStorageTest, RunResultsInABatchAreNotSyncedEachCommitWhileEditsStillAre) {
  // PRAGMA synchronous: 1 NORMAL, 2 FULL. The batch's connection goes back to the pool afterwards,
  // and whoever borrows it next for an edit must find FULL again.
  const auto level = [&](const std::string& table) {
    return Count("PRAGMA \"ff_" + table + "\".synchronous");
  };
  EXPECT_EQ(level("TEST"), 2);
  ASSERT_TRUE(engine_.BeginBatch());
  EXPECT_EQ(level("TEST"), 1);
  EXPECT_EQ(level("TEST_DATA"), 1);
  ASSERT_TRUE(engine_.CommitBatch());
  EXPECT_EQ(level("TEST"), 2);
  EXPECT_EQ(level("TEST_DATA"), 1);
}

TEST_F(KeptStorageTest, AnOperationThatRollsBackInABatchUndoesOnlyItsOwnChanges) {
  auto a = NewTest("a"), b = NewTest("b"), c = NewTest("c");
  {
    TDBClient db;
    db.Connect(engine_);
    db.Execute("CREATE TRIGGER ff_TEST.refuse_b BEFORE INSERT ON TEST WHEN NEW.NAME = 'b' "
               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  ASSERT_TRUE(engine_.BeginBatch());
  StoreRun(*a, 46000.1, 1.0);
  StoreRun(*b, 46000.1, 2.0);  // its row fails and rolls back; its value and event stay
  StoreRun(*c, 46000.1, 3.0);
  ASSERT_TRUE(engine_.CommitBatch());

  EXPECT_EQ(StoredTotal(a->GUID()), 2);
  EXPECT_EQ(StoredTotal(c->GUID()), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST WHERE GUID = :GUID", b->GUID()), 0);
  EXPECT_EQ(b->Get().LAST_ERROR, "Fail - Test.SaveToDB: database or disk is full");
  EXPECT_TRUE(b->Modified());  // tried again by its next store
  for (const auto& t : {a, b, c}) {
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", t->GUID()), 1) << t->Get().NAME;
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", t->GUID()), 1) << t->Get().NAME;
  }
}

TEST_F(KeptStorageTest, ABatchWhoseTransactionIsLostStoresNothingAndItsOperationsRunAgainAlone) {
  auto a = NewTest("a"), b = NewTest("b");
  ASSERT_TRUE(engine_.BeginBatch());
  StoreRun(*a, 46000.1, 1.0);
  {
    // An error that ends the whole transaction (a full disk or an I/O error does this).
    TDBClient db;
    db.Connect(engine_);
    db.Execute("ROLLBACK");
  }
  StoreRun(*b, 46000.1, 2.0);  // after the loss: must not be stored on its own either
  EXPECT_FALSE(engine_.CommitBatch());
  EXPECT_EQ(Count("SELECT count(*) FROM TEST"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT"), 0);
  EXPECT_TRUE(a->Modified());
  EXPECT_TRUE(b->Modified());

  // The caller's part of the contract: each operation again, alone, in order.
  for (const auto& t : {a, b}) {
    t->AddDataValue(46000.1, 1.0);
    t->AddStatusEvent(1, 0, 46000.1, "failed");
    t->SaveToDB();
  }
  for (const auto& t : {a, b}) {
    EXPECT_EQ(StoredTotal(t->GUID()), 2);
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", t->GUID()), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", t->GUID()), 1);
    EXPECT_FALSE(t->Modified());
  }
}

TEST_F(KeptStorageTest, AWriterOfAnotherThreadWaitsForTheBatchAndThenWritesAlone) {
  auto a = NewTest("a"), other = NewTest("other");
  ASSERT_TRUE(engine_.BeginBatch());
  StoreRun(*a, 46000.1, 1.0);
  // The batch holds the write lock; the other thread's store waits for it (busy time-out) instead of
  // joining the batch.
  std::thread writer([&] { StoreRun(*other, 46000.2, 5.0); });
  ASSERT_TRUE(engine_.CommitBatch());
  writer.join();
  EXPECT_EQ(StoredTotal(a->GUID()), 2);
  EXPECT_EQ(StoredTotal(other->GUID()), 2);
  EXPECT_EQ(other->Get().LAST_ERROR, "");
}

// Answers written by a child that was killed must all be in the files when they are opened again.
TEST_F(KeptStorageTest, EveryAnsweredChangeSurvivesKillOfTheProcess) {
  auto t = NewTest("killed");
  t->SaveToDB();
  const std::string guid = t->GUID();
  engine_.Shutdown();  // no SQLite file state of this process is inherited by the child
  int answers[2];
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answers[0]);
    TDBServer engine(folder_.DatabaseFolder(), clock_);
    engine.Start();
    TServerConnection record(engine);
    record.Update([&](TestFields& f) { f.GUID = guid; });
    record.LoadFromDB();
    for (int run = 1;; ++run) {
      // Alternately batched (as the main thread does) and alone (as request threads do).
      const bool batched = run % 2 == 0 && engine.BeginBatch();
      record.Update([&](TestFields& f) { f.TOTAL_TESTS = run; });
      record.AddDataValue(46000.0 + run, run);
      record.AddStatusEvent(run % 2, (run + 1) % 2, 46000.0 + run, "run");
      record.SaveToDB();
      if (batched && !engine.CommitBatch()) ::_exit(2);
      if (record.Get().LAST_ERROR.rfind("Fail", 0) == 0) ::_exit(3);
      if (::write(answers[1], &run, sizeof run) != sizeof run) ::_exit(4);  // "done"
    }
  }
  ::close(answers[1]);
  int last = 0;
  while (last < 200) ASSERT_EQ(::read(answers[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(answers[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

  TDBServer reopened(folder_.DatabaseFolder(), clock_);
  ASSERT_TRUE(reopened.Start().empty());
  TDBClient db;
  db.Connect(reopened);
  auto count = [&](const char* sql) {
    auto st = db.Prepare(sql);
    st.Bind("GUID", guid).Bind("LAST", last);
    return st.Step() ? st.Int(0) : -1;
  };
  EXPECT_EQ(count("SELECT count(DISTINCT VALUE) FROM TEST_DATA WHERE GUID = :GUID AND VALUE <= :LAST"), last);
  EXPECT_EQ(count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID AND EVENT_TIMESTAMP <= 46000 + :LAST"), last);
  EXPECT_GE(count("SELECT TOTAL_TESTS FROM TEST WHERE GUID = :GUID AND :LAST > 0"), last);
}

// A table file made by another program, in rollback-journal mode (as a daily copy is), with rows.
void WriteDataFile(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE TEST_DATA (GUID VARCHAR(40) COLLATE NOCASE, VALUE DOUBLE, DATA_TIMESTAMP DATETIME);";
  for (int i = 0; i < rows; ++i) sql += "INSERT INTO TEST_DATA VALUES ('{restored}', " + std::to_string(i) + ", 1);";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

int RowsIn(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int rows = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM TEST_DATA", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    rows = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

TEST_F(KeptStorageTest, AFileReplacedUnderAKeptConnectionIsNotUsedAgain) {
  const std::string file = engine_.TableFile("TEST_DATA");
  engine_.CloseConnections();  // the write-ahead log of the installed file is folded and removed
  WriteDataFile(file + ".a", 1);
  fs::rename(file + ".a", file);
  auto t = NewTest("t");
  t->AddDataValue(46000.1, 1.0);  // the engine now keeps a connection with file A attached
  ASSERT_EQ(t->Get().LAST_ERROR, "");
  ASSERT_EQ(RowsIn(file), 2);

  // A restored copy B takes its place.
  WriteDataFile(file + ".b", 5);
  fs::rename(file + ".b", file);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA"), 5);  // B, not the kept A
  t->AddDataValue(46000.2, 2.0);
  EXPECT_EQ(t->Get().LAST_ERROR, "");
  EXPECT_EQ(RowsIn(file), 6);  // the write landed in B

  // A file that goes away shows as "no such table", as before; one that comes back is used again.
  fs::rename(file, file + ".away");
  t->AddDataValue(46000.3, 3.0);
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.AddDataValue: no such table: TEST_DATA");
  fs::rename(file + ".away", file);
  t->AddDataValue(46000.4, 4.0);
  EXPECT_EQ(RowsIn(file), 7);
}

TEST_F(KeptStorageTest, ConnectionsAreClosedAtShutdownAndTheLogIsFolded) {
  auto t = NewTest("t");
  t->SaveToDB();
  t->AddDataValue(46000.1, 1.0);
  const std::string wal = engine_.TableFile("TEST_DATA") + "-wal";
  EXPECT_TRUE(fs::exists(wal));  // kept open between operations
  engine_.Shutdown();
  EXPECT_FALSE(fs::exists(wal));
  TDBClient db;
  EXPECT_THROW(db.Connect(engine_), DatabaseError);
  EXPECT_FALSE(engine_.BeginBatch());
}

}  // namespace
}  // namespace orl
