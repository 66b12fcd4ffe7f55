/*
 * Runs test and action records against real SQLite table files in a temporary program folder. The
 * cases save, load, copy or remove records through TServerConnection and then look at the rows
 * with a TDBClient of their own, so they see what was stored and not just what the objects hold.
 * Failures come from removed table files and from triggers that abort a statement; the hook
 * function and HookClock make a change land in the middle of an operation. Three rules recur: a
 * failure goes to LAST_ERROR, a failed store leaves the old row and keeps Modified set, and a
 * change made during an operation must still count as not stored.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// What the SQL function orl_test_hook() runs: a test's way to act in the middle of a storage
// operation, called from a trigger on the operation's own connection.
std::function<void()> g_hook;

// An empty g_hook is skipped, since calling an empty std::function would throw through SQLite's C
// code. The triggers discard the result, so it is a constant.
void HookFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  if (g_hook) g_hook();
  sqlite3_result_int(ctx, 0);
}

// SQLite calls this for each connection it opens once it is registered; a result other than
// SQLITE_OK makes that open fail.
int RegisterHookFunction(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "orl_test_hook", 0, SQLITE_UTF8, nullptr, HookFunction, nullptr, nullptr);
}

// A clock that runs a one-shot action when it is read (the store reads it for a statistics reset).
class HookClock final : public Clock {
 public:
  double Now() const override {
    // std::exchange empties onNow_ before the action runs, so an action that reads the clock
    // itself does not start again, and later reads are plain ones.
    if (auto action = std::exchange(onNow_, nullptr)) action();
    return clock_.Now();
  }
  void OnNextRead(std::function<void()> action) { onNow_ = std::move(action); }

 private:
  testing::FakeClock clock_;
  // Mutable because Now() is const and still has to use up the action.
  mutable std::function<void()> onNow_;
};

class RecordStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function static is initialized once per process, however many tests use the fixture. It
    // stands before engine_.Start() because an auto extension reaches only connections opened
    // after its registration.
    static const int registered =
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&RegisterHookFunction));  // every new connection
    ASSERT_EQ(registered, SQLITE_OK);
    engine_.Start();
    ASSERT_TRUE(EnsureTestTable(engine_));
  }
  // g_hook is global and may hold a record of the finished test; left set, a trigger in a later
  // test would still run it.
  void TearDown() override { g_hook = nullptr; }

  // Runs SQL on a fresh connection (table files are attached as ff_<TABLE>).
  void Sql(const std::string& sql) {
    TDBClient db;
    db.Connect(engine_);
    db.Execute(sql);
  }
  // Every write to TEST fails from now on, as on a full disk.
  void BreakTestWrites() {
    // The triggers are stored in the table file, so they also act on connections opened later.
    // RAISE(ABORT) undoes only the running statement and leaves a transaction open, so rolling
    // back earlier statements of the same store is up to the code under test.
    for (const char* op : {"INSERT", "UPDATE"})
      Sql(std::string("CREATE TRIGGER ff_TEST.fault_") + op + " BEFORE " + op +
          " ON TEST BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  // Needed before BreakTestWrites can be used again in the same test: CREATE TRIGGER fails on a
  // name that is in use.
  void MendTestWrites() {
    Sql("DROP TRIGGER ff_TEST.fault_INSERT");
    Sql("DROP TRIGGER ff_TEST.fault_UPDATE");
  }

  // The record exists only in memory and is Modified, so its first SaveToDB inserts the row. Its
  // statistics (40, 30, 5 and status 1) all differ from those of a reset (1, 1, 1000 and status
  // 0), which lets a case tell a kept record from a reset one.
  std::shared_ptr<TServerConnection> NewTest(int kind, const std::string& name = "web") {
    auto t = std::make_shared<TServerConnection>(engine_);
    t->Update([&](TestFields& f) {
      f.GUID = NewGuid();
      f.NAME = name;
      f.COMM_TYPE = kind;
      f.ADDRESS = "127.0.0.1";
      f.PASSWORD = "secret";
      f.TOTAL_TESTS = 40;
      f.TOTAL_SUCCESSFUL_TESTS = 30;
      f.TESTS_SINCE_CHANGE = 5;
      f.STATUS = 1;
      f.ACTIVE = true;
    });
    return t;
  }

  // Returns the first column of the first row, so it reads a single integer column as well as a
  // count; -1 means no row. The GUID is bound only if the SQL names it, and a query over the whole
  // table may pass an empty one.
  int Count(const std::string& sql, const std::string& guid) {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare(sql);
    if (sql.find(":GUID") != std::string::npos) st.Bind("GUID", guid);
    return st.Step() ? st.Int(0) : -1;
  }

  // The marker for a missing row keeps it apart from a row whose text is empty.
  std::string Text(const std::string& sql, const std::string& guid) {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare(sql);
    st.Bind("GUID", guid);
    return st.Step() ? st.Text(0) : std::string("<no row>");
  }

  // The order of these members matters: engine_ is built from the other two, so it comes last and
  // is destroyed first, while the folder object still exists.
  testing::TempProgramFolder folder_;
  HookClock clock_;
  TDBServer engine_{folder_.DatabaseFolder(), clock_};
};

TEST_F(RecordStorageTest, SaveAndLoadRoundTripWithThePasswordScrambled) {
  auto t = NewTest(4);
  t->Update([](TestFields& f) {
    f.FAILCON_VALUE = 2.5;
    f.LAST_TESTED = 46000.25;
    f.USE_SSL = true;
  });
  t->SaveToDB();
  EXPECT_FALSE(t->Modified());
  // Reads the raw column, because LoadFromDB would hand back the plain password and hide how it
  // was stored.
  const std::string stored = Text("SELECT PASSWORD FROM TEST WHERE GUID = :GUID", t->GUID());
  EXPECT_NE(stored, "secret");
  EXPECT_EQ(engine_.Scrambler().Unscramble(stored), "secret");

  TServerConnection loaded(engine_);
  // LoadFromDB finds the row by this GUID, so it must be set first. Update also marks the record
  // modified, and the load has to clear that again.
  loaded.Update([&](TestFields& f) { f.GUID = t->GUID(); });
  loaded.LoadFromDB();
  EXPECT_FALSE(loaded.Modified());
  const TestFields a = t->Get(), b = loaded.Get();
  EXPECT_EQ(b.NAME, a.NAME);
  EXPECT_EQ(b.PASSWORD, "secret");
  EXPECT_TRUE(b.USE_SSL);
  EXPECT_DOUBLE_EQ(b.FAILCON_VALUE, 2.5);
  EXPECT_DOUBLE_EQ(b.LAST_TESTED, a.LAST_TESTED);
  EXPECT_EQ(b.TESTS_SINCE_CHANGE, a.TESTS_SINCE_CHANGE);
}

TEST_F(RecordStorageTest, ResetRuleOfSaveToDB) {
  // A new test of kind 0 keeps its statistics; any other kind is reset.
  auto disk = NewTest(0);
  disk->SaveToDB();
  EXPECT_EQ(disk->Get().TOTAL_TESTS, 40);
  EXPECT_EQ(disk->Get().TESTS_SINCE_CHANGE, 5);

  auto http = NewTest(4);
  http->SaveToDB();
  TestFields f = http->Get();
  EXPECT_EQ(f.TOTAL_TESTS, 1);
  EXPECT_EQ(f.TOTAL_SUCCESSFUL_TESTS, 1);
  // With 1000 runs since the change, repeat counts such as 999 are already met, so a reset test
  // shows a settled pass and not a pending change.
  EXPECT_EQ(f.TESTS_SINCE_CHANGE, 1000);
  EXPECT_EQ(f.STATUS, 0);
  EXPECT_DOUBLE_EQ(f.MONITORING_STARTED, clock_.Now());
  EXPECT_EQ(Count("SELECT TESTS_SINCE_CHANGE FROM TEST WHERE GUID = :GUID", http->GUID()), 1000);

  // History survives a save without a kind change ...
  http->AddDataValue(clock_.Now(), 12.0);
  http->AddStatusEvent(2, 0, clock_.Now(), "down");
  // 7 is a value that a reset would replace with 1, so it shows whether this save took the reset
  // path.
  http->Update([](TestFields& t) { t.NAME = "renamed"; t.TOTAL_TESTS = 7; });
  http->SaveToDB();
  EXPECT_EQ(http->Get().TOTAL_TESTS, 7);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", http->GUID()), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", http->GUID()), 1);

  // ... and goes with a change from 4 to 8.
  http->Update([](TestFields& t) { t.COMM_TYPE = 8; });
  http->SaveToDB();
  EXPECT_EQ(http->Get().TESTS_SINCE_CHANGE, 1000);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", http->GUID()), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", http->GUID()), 0);
  // Two records were saved four times in all; 2 rows mean that a later save rewrites the row of
  // its GUID and does not add one.
  EXPECT_EQ(Count("SELECT count(*) FROM TEST", ""), 2) << "one row per test";
}

TEST_F(RecordStorageTest, SaveWithoutModifiedDoesNothing) {
  auto t = NewTest(0);
  t->SaveToDB();
  TDBClient db;
  db.Connect(engine_);
  // Changes the row behind the record's back. The record is unmodified after its first save, so
  // the second save must leave 'outside' in place; a store that ignored Modified would put back
  // 'web'.
  db.Execute("UPDATE TEST SET NAME = 'outside'");
  t->SaveToDB();
  EXPECT_EQ(Text("SELECT NAME FROM TEST WHERE GUID = :GUID", t->GUID()), "outside");
}

TEST_F(RecordStorageTest, MissingActionFileShowsAsFailuresOfItsOperations) {
  std::filesystem::remove(folder_.DatabaseFolder() + "ACTION.FF2");
  auto t = NewTest(0);
  t->SaveToDB();
  t->LoadActionsFromDB();
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.LoadActionsFromDB: no such table: ACTION");
  EXPECT_TRUE(t->Modified()) << "the failure text reaches the database with the next store";
  // No action of this test has the GUID, yet the statement on ACTION is still run and its failure
  // recorded.
  t->RemoveAction("{X}");
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.RemoveAction: no such table: ACTION");
  t->RemoveFromDB();
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.RemoveFromDB: no such table: ACTION");
  // Unlike the failed load above, a failed removal leaves the record unmodified, so its error text
  // is not waiting for a store.
  EXPECT_FALSE(t->Modified());
}

TEST_F(RecordStorageTest, DataAndEventFailuresAreRecorded) {
  std::filesystem::remove(folder_.DatabaseFolder() + "TEST_DATA.FF2");
  std::filesystem::remove(folder_.DatabaseFolder() + "TEST_EVENT.FF2");
  auto t = NewTest(0);
  t->AddDataValue(1.0, 2.0);
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.AddDataValue: no such table: TEST_DATA");
  t->AddStatusEvent(2, 0, 1.0, "x");
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.AddStatusEvent: no such table: TEST_EVENT");
  // Both history tables are gone, so the error that names TEST_DATA shows which of them is cleared
  // first. Each new failure replaces the previous text in LAST_ERROR.
  t->ClearDataFromDB();
  EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.ClearDataFromDB: no such table: TEST_DATA");
}

TEST_F(RecordStorageTest, StatusEventsStoreThePlainText) {
  auto t = NewTest(0);
  // No SaveToDB comes before this: an event is stored even if TEST has no row for the GUID.
  t->AddStatusEvent(2, 0, 3.5, "line one\r\nline two");
  TDBClient db;
  db.Connect(engine_);
  auto st = db.Prepare("SELECT STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP FROM TEST_EVENT");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Int(0), 2);
  EXPECT_EQ(st.Int(1), 0);
  // The pair \r\n becomes one space, not two.
  EXPECT_EQ(st.Text(2), "line one line two");
  EXPECT_DOUBLE_EQ(st.Double(3), 3.5);
}

TEST_F(RecordStorageTest, BadScrambledPasswordStopsLoadingAtThatColumn) {
  auto t = NewTest(0, "stored name");
  t->Update([](TestFields& f) { f.SERVICE_NAME = "stored service"; });
  t->SaveToDB();
  {
    // The inner block destroys the statement and the client before LoadFromDB reads the row.
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare("UPDATE TEST SET PASSWORD = 'XYZ!' WHERE GUID = :GUID");
    st.Bind("GUID", t->GUID());
    st.Execute();
  }
  TServerConnection loaded(engine_);
  loaded.Update([&](TestFields& f) {
    f.GUID = t->GUID();
    // Differs from the stored text to show how far the load came. Fields are filled in column
    // order and a failure does not undo those already read, so the record ends up mixed: the new
    // NAME beside the old SERVICE_NAME.
    f.SERVICE_NAME = "old";
  });
  loaded.LoadFromDB();
  const TestFields f = loaded.Get();
  EXPECT_EQ(f.NAME, "stored name") << "columns before PASSWORD are read";
  EXPECT_EQ(f.SERVICE_NAME, "old") << "columns after PASSWORD keep their values";
  // rfind with position 0 is a test for the start of the text; the rest comes from the conversion
  // error and is left open.
  EXPECT_EQ(f.LAST_ERROR.rfind("Fail - Test.LoadFromDB: ", 0), 0u) << f.LAST_ERROR;
}

TEST_F(RecordStorageTest, ActionsStoreLoadAndRemove) {
  auto t = NewTest(0);
  t->SaveToDB();
  std::vector<std::string> guids;
  for (int i = 0; i < 3; ++i) {
    auto a = std::make_shared<TTestAction>();
    a->Update([&](ActionFields& f) {
      f.TARGET = "admin" + std::to_string(i) + "@example.com";
      f.PASSWORD = "pw" + std::to_string(i);
      f.CONDITION = i != 1;
    });
    // AddAction has to come before the save, because it sets the PARENT_GUID by which
    // LoadActionsFromDB later finds the row.
    t->AddAction(a);
    a->SaveToDB();
    EXPECT_FALSE(a->Modified());
    guids.push_back(a->Get().GUID);
  }
  TServerConnection loaded(engine_);
  loaded.Update([&](TestFields& f) { f.GUID = t->GUID(); });
  loaded.LoadActionsFromDB();
  ASSERT_EQ(loaded.Actions().size(), 3u);
  for (const auto& a : loaded.Actions()) {
    EXPECT_FALSE(a->Modified());
    const auto f = a->Get();
    EXPECT_EQ(f.PARENT_GUID, t->GUID());
    EXPECT_EQ(f.PASSWORD, "pw" + f.TARGET.substr(5, 1));
  }
  loaded.RemoveAction("{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(loaded.Actions().size(), 3u) << "an unknown GUID removes nothing";
  // Removal works on both sides: the list in memory and the rows in ACTION each go from 3 to 2.
  loaded.RemoveAction(guids[1]);
  EXPECT_EQ(loaded.Actions().size(), 2u);
  EXPECT_EQ(Count("SELECT count(*) FROM ACTION WHERE PARENT_GUID = :GUID", t->GUID()), 2);
}

TEST_F(RecordStorageTest, CopyTestMakesAStoredCopyWithNewActionGuids) {
  auto src = NewTest(4, "Intranet");
  src->Update([](TestFields& f) { f.LAST_ERROR = "boom"; f.RESULT_VALUE = 9; });
  src->SaveToDB();
  for (int i = 0; i < 2; ++i) {
    auto a = std::make_shared<TTestAction>();
    a->Update([&](ActionFields& f) { f.DETAIL = "detail " + std::to_string(i); });
    src->AddAction(a);
    a->SaveToDB();
  }
  // Taken after the saves, since storing a new test of kind 4 resets its statistics, and before
  // CopyTest, to have the original's values to compare with.
  const TestFields before = src->Get();
  const auto copy = src->CopyTest();
  const TestFields c = copy->Get();
  EXPECT_EQ(c.NAME, "Copy of Intranet");
  EXPECT_NE(c.GUID, before.GUID);
  EXPECT_EQ(c.ADDRESS, before.ADDRESS);
  EXPECT_EQ(c.PASSWORD, "secret");
  EXPECT_EQ(c.LAST_ERROR, "");
  EXPECT_EQ(c.TESTS_SINCE_CHANGE, 1000) << "a new row of kind 4 is reset";
  EXPECT_FALSE(copy->Modified());
  ASSERT_EQ(copy->Actions().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Comparing by index also fixes the order: the copy lists its actions in the same order as the
    // original.
    const auto a = copy->Actions()[i]->Get();
    EXPECT_EQ(a.PARENT_GUID, c.GUID);
    EXPECT_NE(a.GUID, src->Actions()[i]->Get().GUID);
    EXPECT_EQ(a.DETAIL, "detail " + std::to_string(i));
    EXPECT_EQ(Text("SELECT PARENT_GUID FROM ACTION WHERE GUID = :GUID", a.GUID), c.GUID) << "stored under its GUID";
  }
  // The original must stay whole. If CopyTest gave the existing actions a new parent instead of
  // duplicating them, the count below would be 0 and not 2.
  EXPECT_EQ(src->Get().NAME, "Intranet");
  EXPECT_EQ(src->Actions()[0]->Get().PARENT_GUID, before.GUID);
  EXPECT_EQ(Count("SELECT count(*) FROM ACTION WHERE PARENT_GUID = :GUID", before.GUID), 2);
}

TEST_F(RecordStorageTest, ADeletedRecordStoresNothingMore) {
  auto t = NewTest(0);
  t->SaveToDB();
  t->RemoveFromDB();
  EXPECT_TRUE(t->Deleted());
  // Makes the record differ from what was stored, so that SaveToDB has a reason to write. A save
  // that looked only at Modified would insert the removed row again.
  t->Update([](TestFields& f) { f.TOTAL_TESTS = 99; });
  t->SaveToDB();
  t->AddDataValue(1, 1);
  t->AddStatusEvent(1, 0, 1, "late");
  EXPECT_EQ(Count("SELECT count(*) FROM TEST WHERE GUID = :GUID", t->GUID()), 0) << "no zombie row";
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", t->GUID()), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", t->GUID()), 0);
}

TEST_F(RecordStorageTest, AChangeDuringAStoreKeepsModified) {
  auto t = NewTest(0);
  t->SaveToDB();
  // Simulate a change landing between the snapshot and the end of a store: the version moves on.
  t->Update([](TestFields& f) { f.NAME = "first"; });
  // The editor may run before, during or after the first save, and all three must end the same
  // way. If "second" comes too late for that save, Modified has to stay set so that the last save
  // writes it; the join makes sure the edit is in the record by then.
  std::thread editor([&] { t->Update([](TestFields& f) { f.NAME = "second"; }); });
  t->SaveToDB();
  editor.join();
  t->SaveToDB();
  EXPECT_EQ(Text("SELECT NAME FROM TEST WHERE GUID = :GUID", t->GUID()), "second");
}

TEST_F(RecordStorageTest, AFailedStoreIsReportedKeepsModifiedAndIsRetried) {
  struct Case {
    const char* name;
    int kind;
    bool storedBefore;  // the row exists before the failing store
    std::function<void(TestFields&)> change;
    bool historyGoes;  // the stored kind differs (a new row counts as kind 0)
  };
  const Case cases[] = {
      {"edit of a stored row", 0, true, [](TestFields& f) { f.NAME = "edited"; }, false},
      {"new row", 4, false, [](TestFields& f) { f.NAME = "edited"; }, true},
      {"kind change", 4, true, [](TestFields& f) { f.NAME = "edited"; f.COMM_TYPE = 8; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTest(c.kind);
    if (c.storedBefore) t->SaveToDB();
    const std::string guid = t->GUID();
    // Read before the change is applied: in the kind change case this is 4, while the record
    // already says 8 when the store fails.
    const int storedKind = t->Get().COMM_TYPE;
    // History is added before the failing store, in the new row case even before TEST has a row. A
    // store that deleted it and then failed on the row would show 0 in the counts below.
    t->AddDataValue(clock_.Now(), 1.5);
    t->AddStatusEvent(2, 0, clock_.Now(), "down");
    t->Update(c.change);

    BreakTestWrites();
    t->SaveToDB();
    EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.SaveToDB: database or disk is full");
    EXPECT_TRUE(t->Modified()) << "the next store must try again";
    if (c.storedBefore) {
      EXPECT_EQ(Text("SELECT NAME FROM TEST WHERE GUID = :GUID", guid), "web") << "the row was rolled back";
      EXPECT_EQ(Count("SELECT COMM_TYPE FROM TEST WHERE GUID = :GUID", guid), storedKind);
    } else {
      EXPECT_EQ(Count("SELECT count(*) FROM TEST WHERE GUID = :GUID", guid), 0);
    }
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), 1) << "no history lost for a rolled-back row";
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", guid), 1);

    MendTestWrites();
    t->SaveToDB();
    EXPECT_FALSE(t->Modified());
    // A second object that knows only the GUID stands for a restarted service, so what it shows
    // can come only from the database.
    TServerConnection restarted(engine_);
    restarted.Update([&](TestFields& f) { f.GUID = guid; });
    restarted.LoadFromDB();
    EXPECT_EQ(restarted.Get().NAME, "edited") << "the edit survives a restart";
    EXPECT_EQ(restarted.Get().COMM_TYPE, t->Get().COMM_TYPE);
    // The retry stores LAST_ERROR with the other fields and does not clear it, so the text of the
    // earlier failure is still there after a success.
    EXPECT_EQ(restarted.Get().LAST_ERROR, "Fail - Test.SaveToDB: database or disk is full");
    // A plain edit keeps its one data value and one event. A kind change from 4 to 8 drops them,
    // and so does the first store of a row of kind 4, which counts as a change from 0.
    const int history = c.historyGoes ? 0 : 1;
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), history);
    EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", guid), history);
  }
}

TEST_F(RecordStorageTest, AChangeMadeWhileAnOperationRunsIsStoredLater) {
  struct Case {
    const char* name;
    int kind;
    std::function<void(std::function<void()> meanwhile)> arrange;  // makes meanwhile run inside the operation
    std::function<void(TServerConnection&)> operation;
  };
  // SQLite runs a trigger once for each deleted row, so the body acts only if TEST_DATA has a row
  // to delete; the loop below adds one for this.
  const auto deleteHook = [this](const char* body) {
    Sql(std::string("CREATE TRIGGER ff_TEST_DATA.hook BEFORE DELETE ON TEST_DATA BEGIN ") + body + " END");
  };
  const Case cases[] = {
      {"store with a statistics reset", 4,
       [this](std::function<void()> meanwhile) { clock_.OnNextRead(std::move(meanwhile)); },
       [](TServerConnection& t) {
         // Changing the kind from 4 to 8 forces the statistics reset, and with it the clock read
         // that runs the waiting change.
         t.Update([](TestFields& x) { x.COMM_TYPE = 8; });
         t.SaveToDB();
       }},
      {"ClearDataFromDB", 0,
       [&](std::function<void()> meanwhile) {
         g_hook = std::move(meanwhile);
         deleteHook("SELECT orl_test_hook();");
       },
       [](TServerConnection& t) { t.ClearDataFromDB(); }},
      {"ClearDataFromDB that fails", 0,
       [&](std::function<void()> meanwhile) {
         g_hook = std::move(meanwhile);
         // The hook has to come before the RAISE, which ends the trigger: the change lands first
         // and then the delete fails.
         deleteHook("SELECT orl_test_hook(); SELECT RAISE(ABORT, 'disk I/O error');");
       },
       [](TServerConnection& t) { t.ClearDataFromDB(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTest(c.kind);
    t->SaveToDB();
    t->AddDataValue(clock_.Now(), 1.5);
    // The record must start out unmodified, or the check of Modified at the end would prove
    // nothing.
    ASSERT_FALSE(t->Modified());
    // Arranged only after AddDataValue, because that call's own clock_.Now() would use up the
    // one-shot action before the operation starts.
    c.arrange([t] { t->Update([](TestFields& f) { f.NAME = "meanwhile"; }); });
    c.operation(*t);
    // Both ways of arranging are undone here, so the save below and the next case run without a
    // hook. IF EXISTS is needed because the first case works through the clock and creates no
    // trigger.
    g_hook = nullptr;
    Sql("DROP TRIGGER IF EXISTS ff_TEST_DATA.hook");
    EXPECT_EQ(t->Get().NAME, "meanwhile");
    // An operation that simply cleared Modified at its end would lose the new name, because the
    // next SaveToDB would then do nothing.
    EXPECT_TRUE(t->Modified()) << "the change made meanwhile is not stored yet";
    t->SaveToDB();
    EXPECT_EQ(Text("SELECT NAME FROM TEST WHERE GUID = :GUID", t->GUID()), "meanwhile");
  }
}

}  // namespace
}  // namespace orl

namespace orl {
namespace {

// The fractions .5 and .25 are exact in a double, so comparing with == after a round trip, or with
// the literal 46447.5 in SQL, involves no rounding.
TestCertificate SampleCertificate() {
  TestCertificate c;
  c.NOT_AFTER = 46447.5;
  c.SUBJECT = "CN=www.example.test";
  c.ISSUER = "CN=Example CA,O=Example";
  c.CHECKED = 46370.25;
  return c;
}

// The verify option and the certificate live in TEST_CERTIFICATE; TEST keeps its columns.
TEST_F(RecordStorageTest, CertificateRowRoundTripsThroughBothLoads) {
  auto t = NewTest(4);
  t->Update([](TestFields& f) {
    f.VERIFY_CERTIFICATE = true;
    f.CERTIFICATE = SampleCertificate();
  });
  t->SaveToDB();
  ASSERT_FALSE(t->Modified()) << t->Get().LAST_ERROR;
  const std::string guid = t->GUID();
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_CERTIFICATE WHERE GUID = :GUID AND VERIFY = 1", guid), 1);

  auto byGuid = std::make_shared<TServerConnection>(engine_);
  byGuid->Update([&](TestFields& f) { f.GUID = guid; });
  byGuid->LoadFromDB();
  EXPECT_TRUE(byGuid->Get().VERIFY_CERTIFICATE);
  EXPECT_EQ(byGuid->Get().CERTIFICATE, SampleCertificate());

  // Start-up reads every row with one query (RowQuery) and hands each to LoadFromRow.
  TDBClient db;
  db.Connect(engine_);
  // RowQuery() has to end where an ORDER BY can follow. Only one test was saved, so the first Step
  // stands on its row.
  auto rows = db.Prepare(TServerConnection::RowQuery() + " ORDER BY TEST.rowid");
  ASSERT_TRUE(rows.Step());
  auto fromRow = std::make_shared<TServerConnection>(engine_);
  // Reads the row the statement stands on, so a successful Step must come first. Unlike byGuid
  // above, this record is given no GUID beforehand.
  fromRow->LoadFromRow(rows);
  EXPECT_TRUE(fromRow->Get().VERIFY_CERTIFICATE);
  EXPECT_EQ(fromRow->Get().CERTIFICATE, SampleCertificate());
  EXPECT_EQ(fromRow->Get().NAME, "web");
}

TEST_F(RecordStorageTest, TestWithoutCertificateRowLoadsEmptyAndStoresNoRow) {
  auto t = NewTest(6);
  t->SaveToDB();
  const std::string guid = t->GUID();
  auto loaded = std::make_shared<TServerConnection>(engine_);
  loaded->Update([&](TestFields& f) { f.GUID = guid; });
  loaded->LoadFromDB();
  EXPECT_FALSE(loaded->Get().VERIFY_CERTIFICATE);
  EXPECT_FALSE(loaded->Get().CERTIFICATE.Recorded());
  // A loaded record that changes nothing of the certificate does not write its row: stores of every
  // run must not cost a second statement.
  Sql("DELETE FROM TEST_CERTIFICATE");
  // The trigger is created in ff_TEST because TEST_CERTIFICATE lives in the same file as TEST. It
  // turns an insert into that table into a failure of the whole store, which makes an unneeded
  // write visible.
  Sql("CREATE TRIGGER ff_TEST.no_certificate BEFORE INSERT ON TEST_CERTIFICATE BEGIN "
      "SELECT RAISE(ABORT, 'certificate row written'); END");
  loaded->Update([](TestFields& f) { f.TOTAL_TESTS += 1; });
  loaded->SaveToDB();
  EXPECT_FALSE(loaded->Modified()) << loaded->Get().LAST_ERROR;
  // A change of the certificate is written, and a failure to write it rolls the whole store back.
  loaded->Update([](TestFields& f) { f.CERTIFICATE = SampleCertificate(); });
  loaded->SaveToDB();
  EXPECT_TRUE(loaded->Modified());
  EXPECT_NE(loaded->Get().LAST_ERROR.find("certificate row written"), std::string::npos) << loaded->Get().LAST_ERROR;
  Sql("DROP TRIGGER ff_TEST.no_certificate");
  // Nothing is updated in between: the failed store must have left the certificate marked as still
  // to be written, or this save would write TEST alone and the count below would be 0.
  loaded->SaveToDB();
  EXPECT_FALSE(loaded->Modified()) << loaded->Get().LAST_ERROR;
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_CERTIFICATE WHERE GUID = :GUID", guid), 1);
}

TEST_F(RecordStorageTest, RemovalAndCopiesOfTheCertificateRow) {
  auto t = NewTest(4);
  t->Update([](TestFields& f) {
    f.VERIFY_CERTIFICATE = true;
    f.CERTIFICATE = SampleCertificate();
  });
  t->SaveToDB();
  // A copy takes the option, not what the original's runs saw.
  const auto copy = t->CopyTest("copy");
  EXPECT_TRUE(copy->Get().VERIFY_CERTIFICATE);
  EXPECT_FALSE(copy->Get().CERTIFICATE.Recorded());
  // The 1 is the value of the VERIFY column here, not a number of rows.
  EXPECT_EQ(Count("SELECT VERIFY FROM TEST_CERTIFICATE WHERE GUID = :GUID", copy->GUID()), 1);
  const std::string guid = t->GUID();
  t->RemoveFromDB();
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_CERTIFICATE WHERE GUID = :GUID", guid), 0);
  // The copy's row shows that the removal is limited to the removed test's own GUID.
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_CERTIFICATE WHERE GUID = :GUID", copy->GUID()), 1);
}

// Undone batch: the certificate row must be written again by the store that runs again.
TEST_F(RecordStorageTest, CertificateRowIsWrittenAgainAfterAnUndoneBatch) {
  auto t = NewTest(4);
  // Stores the test first, so that the certificate is the only thing the batch has to write.
  t->SaveToDB();
  t->Update([](TestFields& f) { f.CERTIFICATE = SampleCertificate(); });
  ASSERT_TRUE(engine_.BeginBatch());
  t->SaveToDB();
  {
    // An error that ends the whole transaction (a full disk or an I/O error does this).
    TDBClient db;
    db.Connect(engine_);
    // This works only because the client shares the connection on which BeginBatch opened its
    // transaction; on a connection without one, SQLite refuses ROLLBACK.
    db.Execute("ROLLBACK");
  }
  // The transaction is gone, so CommitBatch reports false and the record saved within the batch
  // must count as modified again. That has to include the certificate: if it were still taken as
  // written, the next save would leave its row out.
  EXPECT_FALSE(engine_.CommitBatch());
  EXPECT_TRUE(t->Modified());
  t->SaveToDB();
  EXPECT_FALSE(t->Modified()) << t->Get().LAST_ERROR;
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_CERTIFICATE WHERE GUID = :GUID AND NOT_AFTER = 46447.5", t->GUID()), 1);
}

}  // namespace
}  // namespace orl
