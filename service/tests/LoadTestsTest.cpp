// Start-up reads every test and every action with one query each and hands the rows out: each test
// must end up with what its own queries would have given it, failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/TDBClient.h"
#include "common/TableSchema.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Seeds a database through a test-owned engine, shuts that engine down, then starts a kernel on
// the same folder and inspects the tests it loaded. The order matters: rows are written first, the
// engine is stopped, and only then is the kernel built. Results are read from a snapshot of the
// kernel's tests: the action targets show which rows reached which test, and LAST_ERROR shows how
// loading failed.
class LoadTestsTest : public ::testing::Test {
 protected:
  LoadTestsTest() {
    hive_.WriteInteger(kSettingsKey, "HTTPPort", 0);
    engine_.Start();
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(EnsureTestTable(engine_));
  }

  // The environment points into the fixture. Each kernel is a local of its test body, so it is
  // destroyed before the members it uses.
  KernelEnvironment Env() {
    KernelEnvironment env;
    env.programFolder = folder_.Path();
    env.anyFreeHttpPort = true;
    env.registry = &hive_;
    env.clock = &clock_;
    env.mainQueue = &queue_;
    return env;
  }

  std::string AddTest(const std::string& name, const std::string& password = "pw") {
    TServerConnection t(engine_);
    t.Update([&](TestFields& f) {
      f.GUID = NewGuid();
      f.NAME = name;
      f.PASSWORD = password;
    });
    t.SaveToDB();
    return t.GUID();
  }
  // An action row as another tool may have written it: parent GUID in any letter case, any password.
  void AddAction(const std::string& guid, const std::string& parent, const std::string& target,
                 const std::string& storedPassword = "") {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare("INSERT INTO ACTION (GUID, PARENT_GUID, TARGET, PASSWORD) VALUES (:G, :P, :T, :W)");
    st.Bind("G", guid).Bind("P", parent).Bind("T", target).Bind("W", storedPassword);
    st.Execute();
  }
  void Sql(const std::string& sql) {
    TDBClient db;
    db.Connect(engine_);
    db.Execute(sql);
  }

  static std::vector<std::string> Targets(const TServerConnection& t) {
    std::vector<std::string> targets;
    for (const auto& a : t.Actions()) targets.push_back(a->Get().TARGET);
    return targets;
  }

  // Declared first because hive_ and engine_ take their paths from it; members are built in this
  // order and destroyed in reverse. clock_ must likewise precede engine_.
  testing::TempProgramFolder folder_;
  HiveFileRegistry hive_{folder_.HivePath(), "HKEY_LOCAL_MACHINE"};
  testing::FakeClock clock_;
  MainThreadQueue queue_;
  TDBServer engine_{folder_.DatabaseFolder(), clock_};
};

TEST_F(LoadTestsTest, EachTestGetsItsOwnActionsInGuidOrderWhateverTheLetterCase) {
  const std::string a = AddTest("a"), b = AddTest("b"), lone = AddTest("no actions");
  // Inserted out of GUID order, a3 before a1 and a2, so insertion order alone cannot give the
  // expected a1, a2, a3.
  AddAction("{30000000-0000-4000-8000-000000000000}", a, "a3");
  AddAction("{10000000-0000-4000-8000-000000000000}", Lower(a), "a1");
  AddAction("{2000000a-0000-4000-8000-000000000000}", b, "b2");
  AddAction("{2000000B-0000-4000-8000-000000000000}", a, "a2");
  // The parent is a fresh GUID that matches no test, so this row must turn up in none of the three
  // lists.
  AddAction("{40000000-0000-4000-8000-000000000000}", NewGuid(), "orphan");
  engine_.Shutdown();

  bool started = false;
  TVTKernel kernel(Env(), started);
  ASSERT_TRUE(started) << kernel.StartError();
  const auto tests = kernel.Tests().Snapshot();
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(Targets(*tests[0]), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(Targets(*tests[1]), (std::vector<std::string>{"b2"}));
  EXPECT_TRUE(tests[2]->Actions().empty());
  // The a1 row was stored with Lower(a), yet its loaded parent must equal a exactly.
  for (const auto& action : tests[0]->Actions()) EXPECT_EQ(action->Get().PARENT_GUID, a);  // the test's own form
  for (const auto& t : tests) {
    EXPECT_EQ(t->Get().LAST_ERROR, "") << t->Get().NAME;
    EXPECT_EQ(t->Get().PASSWORD, "pw");
    // Loading must not leave a test looking as if it had unsaved changes.
    EXPECT_FALSE(t->Modified());
  }
}

TEST_F(LoadTestsTest, ABadPasswordStopsOnlyThatTestsLoadingAtThatRow) {
  const std::string a = AddTest("a"), b = AddTest("b");
  AddAction("{10000000-0000-4000-8000-000000000000}", a, "a1");
  AddAction("{20000000-0000-4000-8000-000000000000}", a, "a2", "ZZ");  // does not unscramble
  AddAction("{30000000-0000-4000-8000-000000000000}", a, "a3");
  AddAction("{40000000-0000-4000-8000-000000000000}", b, "b4");
  // Plain SQL puts the bad password directly into the row, past the record's own saving. The 7 is
  // a marker to look for after the failed load.
  Sql("UPDATE TEST SET PASSWORD = 'QQ', COMM_TYPE = 7 WHERE NAME = 'b'");
  engine_.Shutdown();

  bool started = false;
  TVTKernel kernel(Env(), started);
  ASSERT_TRUE(started) << kernel.StartError();
  const auto tests = kernel.Tests().Snapshot();
  ASSERT_EQ(tests.size(), 2u);
  // a3 has a usable password but sorts after the failing a2, so it is missing too.
  EXPECT_EQ(Targets(*tests[0]), (std::vector<std::string>{"a1"}));
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(tests[0]->Get().LAST_ERROR.rfind("Fail - Test.LoadActionsFromDB: ", 0), 0u) << tests[0]->Get().LAST_ERROR;
  // A failure in b's own row does not keep its actions from loading.
  EXPECT_EQ(Targets(*tests[1]), (std::vector<std::string>{"b4"}));
  // The test row stops at its password: the columns after it keep what the record had.
  EXPECT_EQ(tests[1]->Get().LAST_ERROR.rfind("Fail - Test.LoadFromDB: ", 0), 0u) << tests[1]->Get().LAST_ERROR;
  EXPECT_EQ(tests[1]->Get().NAME, "b");
  EXPECT_EQ(tests[1]->Get().COMM_TYPE, 7);
}

TEST_F(LoadTestsTest, AMissingActionFileShowsOnEveryTest) {
  AddTest("a");
  AddTest("b");
  engine_.Shutdown();
  // Removed after the shutdown, so the kernel is the first to meet the folder without it. The name
  // is appended directly, so DatabaseFolder() has to end in a separator.
  std::filesystem::remove(folder_.DatabaseFolder() + "ACTION.FF2");

  bool started = false;
  TVTKernel kernel(Env(), started);
  // A missing action table is reported on the tests and does not stop the start-up.
  ASSERT_TRUE(started) << kernel.StartError();
  const auto tests = kernel.Tests().Snapshot();
  ASSERT_EQ(tests.size(), 2u);
  for (const auto& t : tests) EXPECT_EQ(t->Get().LAST_ERROR, "Fail - Test.LoadActionsFromDB: no such table: ACTION");
}

}  // namespace
}  // namespace orl
