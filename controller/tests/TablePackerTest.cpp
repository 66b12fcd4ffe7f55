// Packing of real table files: smaller files with the same rows, a pack that fails or is killed half-way
// leaves the original whole, and a table in use is not touched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "controller/TablePacker.h"
#include "controller/tests/TableFiles.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Each test gets its own folder with a thinned TEST_EVENT file and a record of its rows, schema
// and size. A pack that fails must leave the file equal to that record, and one that succeeds may
// change only the size.
class TablePackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FillAndThin(folder.DatabaseFolder(), kRows, true);
    file = folder.DatabaseFolder() + "TEST_EVENT.FF2";
    before = testing::DumpTables(file);
    schema = testing::Schema(file);
    sizeBefore = testing::FileSize(file);
  }

  // The file still serves the engine as the service uses it: a row can be read and written.
  void ExpectServiceCanUseIt() {
    // The engine lives only for this call. The row it inserts is deleted again, but the file is
    // written to, so tests that compare the size do so before they call this.
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    EXPECT_TRUE(engine.Start().empty());
    TDBClient db;
    db.Connect(engine);
    auto count = db.Prepare("SELECT count(*) FROM TEST_EVENT");
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Int(0), kRows / 3);
    db.Execute("INSERT INTO TEST_EVENT (GUID, STATUS) VALUES ('{X}', 1)");
    db.Execute("DELETE FROM TEST_EVENT WHERE GUID = '{X}'");
  }

  // Large enough for the copy to report progress between 0 and 100, which the tests that cancel,
  // kill or disturb a pack half-way depend on.
  static constexpr int kRows = 30000;
  testing::TempProgramFolder folder;
  std::string file, before, schema;
  long long sizeBefore = 0;
};

TEST_F(TablePackerTest, PackShrinksTheFileKeepsEveryRowAndReportsRisingProgress) {
  // Rights that differ from the usual 0644 of a new file, so a copy that did not take them over
  // would show.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::vector<int> seen;
  const std::string error = TablePacker().Pack(file, [&](int p) {
    seen.push_back(p);
    return true;
  });
  ASSERT_EQ(error, "");
  // The prefix with its dash matches the -wal and -shm files. This is checked before the dump
  // below, because opening a file in write-ahead log mode can create them again.
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), "TEST_EVENT.FF2-"), 0) << "no log files are left";
  // A third of the rows should need about a third of the space; the limit of 60 percent leaves
  // room for pages that are partly filled. A file of 1000000 bytes must come out below 600000.
  EXPECT_LT(testing::FileSize(file), sizeBefore * 6 / 10) << "two thirds of the rows were deleted";
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_EQ(testing::Schema(file), schema) << "indexes and columns come along";
  EXPECT_EQ(testing::JournalMode(file), "wal");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type from st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the packed file keeps the original's rights";

  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Equal neighbours pass as sorted, so the same percentage may be reported twice.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }))
      << "the percentage moves while the copy grows";
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0) << "no copy is left behind";
  ExpectServiceCanUseIt();
}

TEST_F(TablePackerTest, PacksOfAnEmptyTableAndOfAPackedTableSucceed) {
  // Nothing was inserted into ACTION, so its dump is the heading line alone.
  const std::string action = folder.DatabaseFolder() + "ACTION.FF2";
  EXPECT_EQ(TablePacker().Pack(action, nullptr), "");
  EXPECT_EQ(testing::DumpTables(action), "== ACTION\n");
  EXPECT_EQ(TablePacker().Pack(file, nullptr), "");
  const long long packed = testing::FileSize(file);
  EXPECT_EQ(TablePacker().Pack(file, nullptr), "");
  // A packed file has no free pages left to give up, so a second pack must not change its size.
  EXPECT_EQ(testing::FileSize(file), packed);
  EXPECT_EQ(testing::DumpTables(file), before);
}

TEST_F(TablePackerTest, NoOtherConnectionGetsInWhileThePackRuns) {
  int checks = 0;
  const std::string error = TablePacker().Pack(file, [&](int p) {
    // At 100 the lock need no longer be held, so another connection may get in.
    if (p == 100) return true;  // the pack is over
    sqlite3* other = nullptr;
    // Opening succeeds even under the lock, since SQLite does not read the file until the first
    // statement; the query below is what meets the lock. No busy timeout is set, so it fails
    // without waiting.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(other, "SELECT count(*) FROM TEST_EVENT", nullptr, nullptr, nullptr);
    // The low byte is the primary result code: an extended code such as 261 (SQLITE_BUSY_RECOVERY)
    // becomes 5, SQLITE_BUSY.
    EXPECT_EQ(rc & 0xff, SQLITE_BUSY) << "at " << p << "%: " << sqlite3_errmsg(other);
    sqlite3_close_v2(other);
    ++checks;
    return true;
  });
  EXPECT_EQ(error, "");
  EXPECT_GE(checks, 2);
  EXPECT_EQ(testing::DumpTables(file), before);
}

TEST_F(TablePackerTest, MissingFileFailsWithItsName) {
  const std::string error = TablePacker().Pack(folder.DatabaseFolder() + "TEST.FF2", nullptr);
  EXPECT_NE(error.find("TEST.FF2 does not exist"), std::string::npos) << error;
  // The prefix would also catch a log or journal file next to the missing table, but it does not
  // match TEST_EVENT.FF2.
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), "TEST.FF2"), 0) << "nothing is created";
}

TEST_F(TablePackerTest, CancelledHalfWayLeavesTheOriginalAsItWas) {
  int last = -1;
  const std::string error = TablePacker().Pack(file, [&](int p) {
    last = p;
    // Returning false is how the callback cancels a pack. The reported values may jump past 10, so
    // the checks below accept a last value from 10 to 99.
    return p < 10;  // stop once a tenth of the copy is written
  });
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  EXPECT_GE(last, 10);
  EXPECT_LT(last, 100);
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_EQ(testing::Schema(file), schema);
  EXPECT_EQ(testing::FileSize(file), sizeBefore);
  EXPECT_EQ(testing::JournalMode(file), "wal") << "the original keeps its write-ahead log mode";
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0) << "the copy is removed";
  ExpectServiceCanUseIt();
}

TEST_F(TablePackerTest, FailedRenameLeavesTheOriginalAsItWas) {
  TablePacker::Options options;
  std::string renamedFrom;
  // Stands in for the step that puts the finished copy in the original's place. It moves nothing
  // and returns an error number, so the pack fails at its very last step, with the copy already
  // complete.
  options.rename = [&](const std::string& from, const std::string&) {
    renamedFrom = from;
    return EIO;
  };
  int last = -1;
  const std::string error = TablePacker(options).Pack(file, [&](int p) {
    last = p;
    return true;
  });
  EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
  EXPECT_LT(last, 100) << "a failed pack does not claim to be complete";
  // Shows that the replacement function was reached; without this, the size check below would also
  // pass for a path that was never set.
  EXPECT_FALSE(renamedFrom.empty());
  EXPECT_EQ(testing::FileSize(renamedFrom), -1) << "the finished copy is removed";
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_EQ(testing::FileSize(file), sizeBefore);
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0);
  ExpectServiceCanUseIt();
}

TEST_F(TablePackerTest, KilledHalfWayLeavesTheOriginalWholeAndTheNextPackCleansUp) {
  // The pack runs in a child process because SIGKILL allows no cleanup: no destructor runs and no
  // file is removed, as in a real crash of the program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TablePacker().Pack(file, [](int p) {
      // The signal goes at the first value of 20 or more, as the progress need not stop at exactly
      // 20.
      if (p >= 20) ::raise(SIGKILL);
      return true;
    });
    ::_exit(0);  // the pack ended before the copy reached a fifth: the test notices below
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the pack had finished first, the child would have exited with 0, WIFSIGNALED would be false
  // and the test would end here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was killed during the copy";
  EXPECT_GE(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT.FF2.pack-"), 1) << "the killed pack left its copy";
  EXPECT_EQ(testing::DumpTables(file), before);
  // Runs while the abandoned copy is still in the folder, so it also shows that the copy does not
  // disturb the engine.
  ExpectServiceCanUseIt();

  ASSERT_EQ(TablePacker().Pack(file, nullptr), "");
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0) << "the next pack removed it";
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_LT(testing::FileSize(file), sizeBefore * 6 / 10);
}

TEST_F(TablePackerTest, TableHeldByAnotherConnectionIsNotTouched) {
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  TDBClient holder;
  holder.Connect(engine);
  auto read = holder.Prepare("SELECT count(*) FROM TEST_EVENT");
  ASSERT_TRUE(read.Step());
  // Ends the read, so no query is running any more. What keeps the pack out is the open connection
  // itself.
  read.Reset();

  TablePacker::Options options;
  // With no time to wait for the lock, the refusal comes at once.
  options.lockWaitMs = 0;
  const std::string error = TablePacker(options).Pack(file, nullptr);
  EXPECT_NE(error.find("TEST_EVENT.FF2 is in use"), std::string::npos) << error;
  EXPECT_EQ(testing::JournalMode(file), "wal");
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0);
  // The holder goes on working on the same file.
  holder.Execute("INSERT INTO TEST_EVENT (GUID, STATUS) VALUES ('{Y}', 2)");
  // The holder's row is removed again, so the dump at the end can be compared with the one from
  // before.
  holder.Execute("DELETE FROM TEST_EVENT WHERE GUID = '{Y}'");
  holder.Disconnect();
  engine.Shutdown();
  EXPECT_EQ(testing::DumpTables(file), before);
}

TEST_F(TablePackerTest, TableOpenInAnotherProcessIsNotTouched) {
  // The pipe puts the two processes in order: the child sends one byte once it is connected, and
  // the read in the parent blocks until then, so the pack cannot start too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    TDBClient holder;
    holder.Connect(engine);
    const char ok = 1;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();  // holds the files open until killed
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string error = TablePacker().Pack(file, nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The message must name the process that holds the file, so the child's own number is built into
  // the expected text.
  EXPECT_NE(error.find("TEST_EVENT.FF2 is in use by another program (process " + std::to_string(child) + ")"),
            std::string::npos)
      << error;
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_EQ(testing::FileSize(file), sizeBefore);
}

// Here the file is free when the pack begins and is opened during the copy. The pack must notice
// this before it replaces the file, as the other program would otherwise keep reading the old one.
TEST_F(TablePackerTest, ProgramThatOpensTheFileDuringThePackKeepsTheOriginal) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = -1;
  const std::string error = TablePacker().Pack(file, [&](int p) {
    // Forks once, at the first value above 0; later calls see child > 0 and let the pack go on.
    if (p == 0 || child > 0) return true;
    child = ::fork();
    if (child == 0) {
      // A plain open takes no SQLite lock, so a lock test alone would not reveal this program.
      const int fd = ::open(file.c_str(), O_RDONLY);  // a program opening the table file
      const char ok = fd >= 0 ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char byte = 0;
    // Holds the copy back until the child has tried to open the file; a byte of 1 says that it
    // succeeded.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    return true;
  });
  // Must stop the test if no child was started: child would still be -1, and kill with -1 signals
  // every process the user is allowed to signal.
  ASSERT_GT(child, 0) << "the copy reported progress between 0 and 100";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_NE(error.find("was opened by another program (process " + std::to_string(child) + ")"), std::string::npos)
      << error;
  EXPECT_EQ(testing::FileSize(file), sizeBefore);
  EXPECT_EQ(testing::DumpTables(file), before);
  EXPECT_EQ(testing::CountFiles(folder.DatabaseFolder(), ".TEST_EVENT"), 0);
}

}  // namespace
}  // namespace orl
