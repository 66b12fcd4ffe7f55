// The daily copy while the engine keeps its connections open and the main thread has a batch open:
// the copy holds every committed row (also those still in the write-ahead log) and nothing uncommitted.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/Guid.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TServerConnection.h"
#include "service/engine/Maintenance.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

int Rows(const std::string& file, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int rows = -1;
  const std::string sql = std::string("SELECT count(*) FROM ") + table;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    rows = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

TEST(BackupWithKeptConnectionsTest, TheCopyHoldsEveryCommittedRowAndNoUncommittedOne) {
  testing::TempProgramFolder folder;
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  ASSERT_TRUE(engine.Start().empty());
  ASSERT_TRUE(EnsureTestTable(engine));
  TServerConnection t(engine);
  t.Update([](TestFields& f) { f.GUID = NewGuid(); });
  t.SaveToDB();
  for (int i = 0; i < 50; ++i) t.AddDataValue(46000.0 + i, i);  // committed, kept in the log

  ASSERT_TRUE(engine.BeginBatch());  // the main thread is in the middle of a batch
  t.AddDataValue(46100.0, 99.0);
  const std::string copies = folder.Path() + "backup/";
  ASSERT_TRUE(std::filesystem::create_directories(copies));
  for (const char* file : {"TEST.FF2", "TEST_DATA.FF2"}) CopyFileTo(folder.DatabaseFolder() + file, copies);
  ASSERT_TRUE(engine.CommitBatch());

  EXPECT_EQ(Rows(copies + "TEST_DATA.FF2", "TEST_DATA"), 50);
  EXPECT_EQ(Rows(copies + "TEST.FF2", "TEST"), 1);
  EXPECT_EQ(Rows(folder.DatabaseFolder() + "TEST_DATA.FF2", "TEST_DATA"), 51);
}

}  // namespace
}  // namespace orl
