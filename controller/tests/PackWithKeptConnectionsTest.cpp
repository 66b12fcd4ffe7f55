// Packing a table file while an engine in this process keeps its connections open between
// operations: the pack needs every connection closed, and the engine must go on with the packed file.
#include <gtest/gtest.h>

#include <string>

#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "controller/TablePacker.h"
#include "controller/tests/TableFiles.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

class PackWithKeptConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FillAndThin(folder_.DatabaseFolder(), 3000, true);
    file_ = folder_.DatabaseFolder() + "TEST_EVENT.FF2";
    before_ = testing::DumpTables(file_);
    ASSERT_TRUE(engine_.Start().empty());
    Count();  // the engine now keeps a connection with the file attached
  }

  int Count() {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare("SELECT count(*) FROM TEST_EVENT");
    return st.Step() ? st.Int(0) : -1;
  }

  TablePacker Packer() {
    TablePacker::Options options;
    options.lockWaitMs = 0;
    return TablePacker(options);
  }

  testing::TempProgramFolder folder_;
  testing::FakeClock clock_;
  TDBServer engine_{folder_.DatabaseFolder(), clock_};
  std::string file_, before_;
};

TEST_F(PackWithKeptConnectionsTest, AKeptConnectionHoldsTheFileUntilTheEngineClosesIt) {
  const std::string refused = Packer().Pack(file_, nullptr);
  EXPECT_NE(refused.find("TEST_EVENT.FF2 is in use"), std::string::npos) << refused;
  EXPECT_EQ(testing::DumpTables(file_), before_);

  engine_.CloseConnections();
  const long long sizeBefore = testing::FileSize(file_);
  ASSERT_EQ(Packer().Pack(file_, nullptr), "");
  EXPECT_LT(testing::FileSize(file_), sizeBefore);

  // The engine opens the packed file for its next operation and writes into it.
  const int rows = Count();
  EXPECT_GT(rows, 0);
  {
    TDBClient db;
    db.Connect(engine_);
    db.Execute("INSERT INTO TEST_EVENT (GUID, STATUS) VALUES ('{after-pack}', 1)");
  }
  EXPECT_EQ(Count(), rows + 1);
  engine_.Shutdown();
  EXPECT_NE(testing::DumpTables(file_).find("{after-pack}"), std::string::npos);
  EXPECT_EQ(testing::JournalMode(file_), "wal");
}

TEST_F(PackWithKeptConnectionsTest, AConnectionInUseWhileTheyAreClosedIsClosedWhenItsOperationEnds) {
  TDBClient busy;
  busy.Connect(engine_);
  engine_.CloseConnections();
  EXPECT_NE(Packer().Pack(file_, nullptr).find("is in use"), std::string::npos);
  busy.Disconnect();  // not kept: it was opened before the close
  EXPECT_EQ(Packer().Pack(file_, nullptr), "");
  EXPECT_GT(Count(), 0);
}

}  // namespace
}  // namespace orl
