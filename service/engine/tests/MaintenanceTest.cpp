/*
 * Checks the upkeep jobs of the service: cleaning cached images and reports, sweeping old rows out
 * of the database, and the daily backup. Each job takes the current time as an argument, so ages
 * and limits are measured against a fixed moment and can be tested one second to either side. The
 * fixtures build on a temporary program folder and a started engine, and the backup fixture
 * extends the sweep fixture to reuse its engine and row helpers. Results are read back from the
 * disk: which files are left, which rows a query still finds, and whether a copied database opens
 * and passes SQLite's own check.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/DateTime.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/TSettings.h"
#include "service/engine/Maintenance.h"
#include "service/engine/TUtilityThread.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace fs = std::filesystem;

namespace orl {
namespace {

using testing::FakeClock;
using testing::TempProgramFolder;

// Sets a file's last write time to a date-time of the (fake) clock.
void SetLastWrite(const fs::path& file, double when) {
  // The clock's double is turned into Unix seconds first, so the file time has whole-second
  // precision; the ages in the tests stay at least a second away from the limit.
  const auto secs = UnixSecondsFromDateTime(when);
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
}

// f runs on the caller's thread, so it can contain expectations and capture locals by reference.
// The message is read after f returns, which makes it the last one that f set.
std::string MessageOf(const std::function<void(TUtilityThread&)>& f) {
  TUtilityThread thread(TUtilityThread::kSweeper, nullptr);  // never started: only its texts are used
  f(thread);
  return thread.Message();
}

// Gives files a chosen age relative to a fixed now, which is also what the tests pass to the
// cleaner. The real time of the test run therefore has no influence on those ages.
class CleanImageCacheTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& relative, double ageSeconds) {
    folder.WriteFile("vtpages/" + relative, "x");
    const fs::path p = folder.TemplateFolder() + relative;
    // The age must be set after the file is written, because writing stamps it with the real time.
    // An age of 660 seconds gives 09:49:00 for a now of 10:00:00.
    SetLastWrite(p, now - ageSeconds * kOneSecond);
    return p;
  }
  TempProgramFolder folder;
  double now = EncodeDateTime(2026, 12, 14, 10, 0, 0);
};

TEST_F(CleanImageCacheTest, RemovesOnlyOldImagesAndReports) {
  struct Case {
    const char* file;
    double ageSeconds;
    bool kept;
  };
  // The age limit for images lies between 604 and 606 seconds. Both the folder and the extension
  // count: an old .jpg goes from userimages in either letter case but stays in reports, where an
  // old .pdf goes instead, and a .pdf one level deeper stays.
  const Case cases[] = {
      {"userimages/five-minutes.jpg", 300, true},
      {"userimages/eleven-minutes.jpg", 660, false},
      {"userimages/just-under.jpg", 604, true},
      {"userimages/just-over.jpg", 606, false},
      {"userimages/upper-case.JPG", 660, false},
      {"userimages/other-kind.png", 660, true},
      {"reports/old.pdf", 3600, false},
      {"reports/new.pdf", 60, true},
      {"reports/old-image.jpg", 3600, true},
      {"reports/nested/deep.pdf", 3600, true},
  };
  for (const auto& c : cases) Write(c.file, c.ageSeconds);
  // A directory can carry an image's name; it must still be there as a directory after the
  // cleaning.
  fs::create_directories(folder.TemplateFolder() + "userimages/folder.jpg");
  CleanImageCache(folder.TemplateFolder(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder.TemplateFolder() + c.file), c.kept) << c.file;
  EXPECT_TRUE(fs::is_directory(folder.TemplateFolder() + "userimages/folder.jpg"));
}

TEST_F(CleanImageCacheTest, MissingFoldersAreSkipped) {
  EXPECT_NO_THROW(CleanImageCache(folder.TemplateFolder(), now));
  EXPECT_NO_THROW(CleanImageCache(folder.Path() + "no-such-folder", now));
}

// Starts an engine on an empty temporary folder and adds rows straight through SQL, so a test can
// choose timestamps that lie on either side of a limit.
class SweepDatabaseTest : public ::testing::Test {
 protected:
  SweepDatabaseTest() { engine.Start(); }

  void AddData(double when) {
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES ('g', 1, :T)");
    st.Bind("T", when);
    st.Execute();
  }
  void AddEvent(double when) {
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare("INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
                         "VALUES ('g', 0, 1, 'x', :T)");
    st.Bind("T", when);
    st.Execute();
  }
  // Returns the remaining timestamps in ascending order as text. Comparing text to the second
  // avoids comparing doubles that went through the database.
  std::vector<std::string> Left(const std::string& table, const std::string& column) {
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare("SELECT " + column + " FROM " + table + " ORDER BY " + column);
    std::vector<std::string> out;
    while (st.Step()) out.push_back(FormatDateTime(st.Double(0)));
    return out;
  }

  TempProgramFolder folder;
  FakeClock clock;
  // Declared last because it is built from the folder and the clock; it is also destroyed first,
  // while both still exist.
  TDBServer engine{folder.DatabaseFolder(), clock};
};

TEST_F(SweepDatabaseTest, KeepsThreeDaysOfValuesAndSixCalendarMonthsOfEvents) {
  const double now = EncodeDateTime(2026, 8, 31, 10, 0, 0);
  // Three days before now is August 28, 10:00:00. This row is one second older and goes; the next
  // one lies exactly on the limit and stays, so the comparison is strictly "older than".
  AddData(EncodeDateTime(2026, 8, 28, 9, 59, 59));
  AddData(EncodeDateTime(2026, 8, 28, 10, 0, 0));
  AddData(EncodeDateTime(2026, 8, 30, 0, 0, 0));
  // Six months before August 31 is February 28 (the day clamped), same time of day.
  AddEvent(EncodeDateTime(2026, 2, 28, 9, 59, 59));
  AddEvent(EncodeDateTime(2026, 2, 28, 10, 0, 0));
  AddEvent(EncodeDateTime(2026, 3, 1, 0, 0, 0));
  // The 3 counts days for values and the 6 counts calendar months for events.
  const std::string text = SweepDatabase(engine, 3, 6, now);
  EXPECT_EQ(Left("TEST_DATA", "DATA_TIMESTAMP"),
            (std::vector<std::string>{"2026-08-28 10:00:00", "2026-08-30 00:00:00"}));
  EXPECT_EQ(Left("TEST_EVENT", "EVENT_TIMESTAMP"),
            (std::vector<std::string>{"2026-02-28 10:00:00", "2026-03-01 00:00:00"}));
  EXPECT_EQ(text,
            "Sweep completed at 2026-08-31 10:00:00. 0 data records older than "
            "2026-08-28 10:00:00 cleaned out. 0 event records older than "
            "2026-02-28 10:00:00 cleaned out.");
  EXPECT_EQ(text.find('<'), std::string::npos) << "plain text; the page adds the markup";
}

TEST_F(SweepDatabaseTest, FailingStatementEndsTheDatabasePartAndStaysVisible) {
  const double now = EncodeDateTime(2026, 8, 31, 10, 0, 0);
  // This event is far past the six-month limit, so its survival below shows that the event
  // statement was not reached.
  AddEvent(EncodeDateTime(2025, 1, 1));
  // Each table has a database file of its own, so removing this one breaks the statement on values
  // while TEST_EVENT can still be queried.
  fs::remove(folder.DatabaseFolder() + "TEST_DATA.FF2");
  const std::string text = SweepDatabase(engine, 3, 6, now);
  // A search backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("Sweep completed at 2026-08-31 10:00:00. ", 0), 0u) << text;
  EXPECT_NE(text.find(" cleaned out. Fail - SweeperThread: no such table: TEST_DATA"), std::string::npos)
      << text;
  EXPECT_EQ(Left("TEST_EVENT", "EVENT_TIMESTAMP").size(), 1u) << "the event statement did not run";
}

TEST_F(SweepDatabaseTest, SweepOnceSetsItsStatesAndMessage) {
  TSettings settings;
  const std::string message = MessageOf([&](TUtilityThread& t) {
    SweepOnce(t, engine, folder.TemplateFolder(), settings, EncodeDateTime(2026, 12, 14, 10, 0, 0));
    // The state is read inside the callback, right after the sweep, and shows the last step that
    // was entered.
    EXPECT_EQ(t.State(), "cleaning database if it is time");
  });
  EXPECT_EQ(message.rfind("Sweep completed at 2026-12-14 10:00:00", 0), 0u) << message;
}

// ---- Backup ----

int RowCount(const std::string& file, const std::string& table) {
  sqlite3* db = nullptr;
  // Stays -1 when opening, preparing or stepping fails, so a caller can tell a missing table from
  // an empty one, which gives 0.
  int n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // Closing comes after the statement is finalized, since SQLite refuses to close a connection
  // that has open statements. It also runs after a failed open, which can still leave a handle to
  // free.
  sqlite3_close(db);
  return n;
}

// Gives "ok" for a sound database, otherwise the first problem found or SQLite's error text, so
// that a failing expectation shows the cause.
std::string IntegrityOf(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The text belongs to the statement, so it is copied into the string before the statement is
    // finalized.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Adds one TEST_DATA row to the prepared tables; the row counts expected below start from that
// one.
class BackupTest : public SweepDatabaseTest {
 protected:
  BackupTest() {
    EXPECT_TRUE(EnsureTestTable(engine));
    // None of these nested folders exists yet, so a backup has to create the whole path.
    settings.BackupLocation = folder.Path() + "backups/daily/orbeline";
    // The date part has no effect: the cases use days in December 2026 and still match on hour and
    // minute.
    settings.BackupTime = EncodeDateTime(1899, 12, 30, 2, 30, 0);
    AddData(EncodeDateTime(2026, 12, 1));
  }
  bool Backup(double now, std::string* message = nullptr) {
    bool made = false;
    const std::string m = MessageOf([&](TUtilityThread& t) {
      // A message is set beforehand so that a test can see whether the backup cleared it, replaced
      // it or left it alone.
      t.SetMessage("old message");
      made = BackupIfDue(t, folder.Path(), settings, now);
    });
    if (message) *message = m;
    return made;
  }
  TSettings settings;
};

TEST_F(BackupTest, OnlyDuringTheMinuteOfBackupTime) {
  struct Case {
    int hour, minute, second;
    bool made;
  };
  // The whole minute counts, from 2:30:00 to 2:30:59. The last two cases share the minute but not
  // the hour.
  const Case cases[] = {{2, 29, 59, false}, {2, 30, 0, true}, {2, 30, 59, true},
                        {2, 31, 0, false},  {14, 30, 0, false}, {3, 30, 0, false}};
  for (const auto& c : cases) {
    // The folder of an earlier case would otherwise make the existence check below succeed for a
    // case that copied nothing.
    fs::remove_all(folder.Path() + "backups");
    const bool made = Backup(EncodeDateTime(2026, 12, 14, c.hour, c.minute, c.second));
    EXPECT_EQ(made, c.made) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(fs::exists(settings.BackupLocation), c.made);
  }
}

TEST_F(BackupTest, CopiesEveryTableIntoANewFolderAsValidDatabases) {
  std::string message;
  ASSERT_TRUE(Backup(EncodeDateTime(2026, 12, 14, 2, 30, 5), &message));
  EXPECT_EQ(message, "") << "a complete backup clears an earlier error";
  for (const char* table : {"ACTION", "TEST", "TEST_DATA", "TEST_EVENT"}) {
    const std::string copy = settings.BackupLocation + "/" + table + ".FF2";
    EXPECT_EQ(IntegrityOf(copy), "ok") << table;
    EXPECT_GE(RowCount(copy, table), 0) << table;
    EXPECT_FALSE(fs::exists(copy + "-wal")) << "a self-contained file";
    EXPECT_FALSE(fs::exists(copy + ".part"));
  }
  EXPECT_EQ(RowCount(settings.BackupLocation + "/TEST_DATA.FF2", "TEST_DATA"), 1);
  // The next day replaces the copies.
  AddData(EncodeDateTime(2026, 12, 14));
  // The count rises from 1 to 2, which shows that existing copies are overwritten and not kept or
  // appended to.
  ASSERT_TRUE(Backup(EncodeDateTime(2026, 12, 15, 2, 30, 0)));
  EXPECT_EQ(RowCount(settings.BackupLocation + "/TEST_DATA.FF2", "TEST_DATA"), 2);
}

TEST_F(BackupTest, FailedCopyStopsTheBackupAndBecomesTheMessage) {
  // The files are copied in the order ACTION, TEST, TEST_DATA, so a missing TEST.FF2 fails the
  // second copy, with one file before it and others after it.
  fs::remove(folder.DatabaseFolder() + "TEST.FF2");
  std::string message;
  EXPECT_FALSE(Backup(EncodeDateTime(2026, 12, 14, 2, 30, 0), &message));
  EXPECT_EQ(message, "Cannot open file " + folder.DatabaseFolder() + "TEST.FF2");
  EXPECT_TRUE(fs::exists(settings.BackupLocation + "/ACTION.FF2")) << "the earlier file stays copied";
  EXPECT_FALSE(fs::exists(settings.BackupLocation + "/TEST_DATA.FF2")) << "the later files are not copied";
}

TEST_F(BackupTest, BackupIntoTheDatabaseFolderItselfIsRefused) {
  // Source and destination are now the same file. The first table, ACTION, must already be
  // refused, before a copy can overwrite the live database.
  settings.BackupLocation = folder.DatabaseFolder();
  std::string message;
  EXPECT_FALSE(Backup(EncodeDateTime(2026, 12, 14, 2, 30, 0), &message));
  EXPECT_EQ(message, "Cannot create file " + folder.DatabaseFolder() + "ACTION.FF2");
  EXPECT_EQ(IntegrityOf(folder.DatabaseFolder() + "TEST_DATA.FF2"), "ok");
}

TEST_F(BackupTest, CopyFileToErrorsAndDirectoryTarget) {
  const std::string source = folder.DatabaseFolder() + "TEST_DATA.FF2";
  const std::string missing = folder.DatabaseFolder() + "NOPE.FF2";
  // Turns success into a text as well, so both outcomes can be compared alike. An exception of
  // another type is not caught here and fails the test.
  auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(messageOf([&] { CopyFileTo(missing, folder.Path() + "x.FF2"); }), "Cannot open file " + missing);
  // The file exists and can be read, but it must be reported just as a missing source is.
  folder.WriteFile("notes.txt", "this is not a database, only some text that is long enough to look like one.....");
  EXPECT_EQ(messageOf([&] { CopyFileTo(folder.Path() + "notes.txt", folder.Path() + "y.FF2"); }),
            "Cannot open file " + folder.Path() + "notes.txt");
  // The single-file copy does not create missing parent folders, unlike the backup, which makes
  // its location first.
  const std::string noFolder = folder.Path() + "missing-folder/TEST_DATA.FF2";
  EXPECT_EQ(messageOf([&] { CopyFileTo(source, noFolder); }), "Cannot create file " + noFolder);
  // A destination that is an existing directory gets the source's name.
  fs::create_directories(folder.Path() + "into");
  EXPECT_EQ(messageOf([&] { CopyFileTo(source, folder.Path() + "into"); }), "no error");
  EXPECT_EQ(RowCount(folder.Path() + "into/TEST_DATA.FF2", "TEST_DATA"), 1);
}

// The writer commits batches of 20 rows while the main thread copies the file, so a copy taken in
// the middle of a batch would show up in its row count.
TEST_F(BackupTest, CopiesStayConsistentWhileTheServiceWrites) {
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop) {
      TDBClient db;
      db.Connect(engine);
      db.StartTransaction();
      for (int i = 0; i < 20; ++i) {
        auto st = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES ('w', :V, 46000)");
        st.Bind("V", i);
        st.Execute();
      }
      db.Commit();
      // Raised after the commit, so the counter does not run ahead of what the database holds.
      written += 20;
    }
  });
  const std::string copy = folder.Path() + "copy.FF2";
  int last = 0;
  // Round n waits for n + 1 committed batches, from 20 rows in the first round to 400 in the last,
  // so the copies are spread over the writing.
  for (int round = 0; round < 20; ++round) {
    while (written.load() < (round + 1) * 20) std::this_thread::yield();
    ASSERT_NO_THROW(CopyFileTo(folder.DatabaseFolder() + "TEST_DATA.FF2", copy));
    ASSERT_EQ(IntegrityOf(copy), "ok");
    const int rows = RowCount(copy, "TEST_DATA");
    // One row comes from the fixture and the rest in batches of 20: 41 rows give 0, while 47 would
    // reveal part of a transaction.
    EXPECT_EQ((rows - 1) % 20, 0) << "whole transactions only";
    EXPECT_GE(rows, last);
    last = rows;
  }
  stop = true;
  writer.join();
  EXPECT_GT(last, 1);
}

}  // namespace
}  // namespace orl
