// The compaction sequence with a fake service manager and real table files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "controller/DatabaseCompaction.h"
#include "controller/tests/FakeServiceManager.h"
#include "controller/tests/TableFiles.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Records what the compaction shows, and what the service's state was at each step.
class RecordingView final : public CompactionView {
 public:
  explicit RecordingView(testing::FakeServiceManager& manager) : manager_(manager) {}
  // Noting the state in the event text lets one list prove the order of both: "open (service 1)"
  // means the service had stopped before the dialog opened.
  void OpenProgress() override { events.push_back("open (service " + std::to_string(manager_.state) + ")"); }
  void BeginTable(const std::string& text) override {
    events.push_back("begin " + text);
    percents.emplace_back();
  }
  // Needs a BeginTable first: back() on an empty list is undefined.
  void SetProgress(int percent) override { percents.back().push_back(percent); }
  void CloseProgress() override { events.push_back("close"); }
  void ShowError(const std::string& text, const std::string& detail) override {
    events.push_back("error " + text + " (service " + std::to_string(manager_.state) + ")");
    details.push_back(detail);
  }
  std::vector<std::string> events;
  std::vector<std::vector<int>> percents;
  std::vector<std::string> details;

 private:
  testing::FakeServiceManager& manager_;
};

std::string Begin(const char* table) { return "begin Packing\xC2\xA0" + std::string(table) + " table..."; }

// Runs the real packer on real table files, with the service, its waiting and the clock faked.
// SetUp creates the tables, shuts the engine down so that its connection does not block a pack,
// fills and thins the files, and keeps a dump of each as the measure for ExpectTablesIntact.
class DatabaseCompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    engine.Shutdown();
    testing::FillAndThin(folder.DatabaseFolder(), 3000);
    for (const char* t : {"ACTION", "TEST", "TEST_EVENT", "TEST_DATA"}) {
      const std::string file = folder.DatabaseFolder() + t + ".FF2";
      dumps[t] = testing::DumpTables(file);
    }
  }
  // Compares dumps, not raw bytes, since packing rewrites the files. A test that deletes a table
  // must erase its dump first.
  void ExpectTablesIntact() {
    for (const auto& [table, dump] : dumps) EXPECT_EQ(testing::DumpTables(folder.DatabaseFolder() + table + ".FF2"), dump) << table;
  }

  // Members are built in this order, so an object must stand below those it is built from.
  testing::TempProgramFolder folder;
  std::map<std::string, std::string> dumps;
  testing::FakeServiceManager manager;
  testing::FakeSleeper sleeper{manager};
  ServiceControl service{manager, sleeper, "ORLWeb"};
  TablePacker packer;
  testing::FakeClock clock;
  DatabaseCompaction compaction{service, packer, clock, folder.DatabaseFolder()};
  RecordingView view{manager};
};

TEST_F(DatabaseCompactionTest, WhileRunningStopsPacksInOrderAndStartsAgain) {
  manager.state = 4;
  EXPECT_TRUE(compaction.Run(view));
  // One stop and one start: the service is brought back because it was running before.
  EXPECT_EQ(manager.requests, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(manager.state, 4);
  EXPECT_EQ(view.events, (std::vector<std::string>{"open (service 1)", Begin("ACTION"), Begin("TEST"),
                                                   Begin("TEST_EVENT"), Begin("TEST_DATA"), "close"}));
  ASSERT_EQ(view.percents.size(), 4u);
  // Each table has its own run from 0 to 100; is_sorted allows repeats but no step back.
  for (const auto& p : view.percents) {
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  }
  ExpectTablesIntact();
}

TEST_F(DatabaseCompactionTest, WhileStoppedDoesNotStartTheService) {
  manager.state = 1;
  EXPECT_TRUE(compaction.Run(view));
  EXPECT_TRUE(manager.requests.empty());
  EXPECT_EQ(manager.state, 1);
  // Open, four tables and close, with no error event.
  EXPECT_EQ(view.events.size(), 6u);
  ExpectTablesIntact();
}

TEST_F(DatabaseCompactionTest, WithoutTheServiceInstalledStillPacks) {
  manager.installed = false;
  EXPECT_TRUE(compaction.Run(view));
  EXPECT_TRUE(manager.requests.empty());
}

TEST_F(DatabaseCompactionTest, FailureRestartsTheServiceThenSaysSo) {
  manager.state = 4;
  // The pack fails on the second table because its file is missing, so TEST_EVENT and TEST_DATA
  // are not begun. The 4 in the error text shows that the service was started again before the
  // message.
  std::remove((folder.DatabaseFolder() + "TEST.FF2").c_str());
  dumps.erase("TEST");
  EXPECT_FALSE(compaction.Run(view));
  EXPECT_EQ(manager.requests, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(manager.state, 4);
  EXPECT_EQ(view.events, (std::vector<std::string>{"open (service 1)", Begin("ACTION"), Begin("TEST"), "close",
                                                   "error Compact of database was unsuccessful. (service 4)"}));
  ASSERT_EQ(view.details.size(), 1u);
  EXPECT_NE(view.details[0].find("TEST.FF2"), std::string::npos) << view.details[0];
  ExpectTablesIntact();
}

TEST_F(DatabaseCompactionTest, ServiceThatDoesNotStopKeepsItsTablesAndRunsOn) {
  // The service ignores the stop and keeps its connection to the tables.
  manager.state = 4;
  manager.stopSeconds = -1;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  TDBClient serviceConnection;
  serviceConnection.Connect(engine);
  // The query reads both tables and the reset ends the read, so what blocks the pack is the open
  // connection alone. It belongs to this process, which OtherProcessUsing skips, so the refusal
  // has to come from SQLite's locks.
  auto read = serviceConnection.Prepare("SELECT (SELECT count(*) FROM ACTION) + (SELECT count(*) FROM TEST_DATA)");
  ASSERT_TRUE(read.Step());
  read.Reset();

  TablePacker::Options options;
  // Fails at once on a held lock, in place of the default wait of 2000 ms.
  options.lockWaitMs = 0;
  TablePacker quickPacker(options);
  DatabaseCompaction quick{service, quickPacker, clock, folder.DatabaseFolder()};
  EXPECT_FALSE(quick.Run(view));
  ASSERT_GE(view.events.size(), 2u);
  // The run goes on to pack after the failed stop: the first error appears with the state still 3,
  // and the last, after the start request, with 4.
  EXPECT_EQ(view.events.front(), "error The Orbeline Service could not be stopped. (service 3)");
  EXPECT_EQ(view.events.back(), "error Compact of database was unsuccessful. (service 4)");
  EXPECT_NE(view.details.back().find("in use"), std::string::npos) << view.details.back();
  EXPECT_EQ(manager.requests, (std::vector<std::string>{"stop", "start"}));
  serviceConnection.Disconnect();
  engine.Shutdown();
  ExpectTablesIntact();
}

TEST(DatabaseCompactionTexts, TablesAndLabels) {
  EXPECT_EQ(DatabaseCompaction::TableOrder(), (std::vector<std::string>{"ACTION", "TEST", "TEST_EVENT", "TEST_DATA"}));
  // The literal is split because A is a hex digit: unsplit, the escape \xA0 would run on into
  // ACTION.
  EXPECT_EQ(DatabaseCompaction::ProgressText("ACTION"), "Packing\xC2\xA0" "ACTION table...");
}

}  // namespace
}  // namespace orl
