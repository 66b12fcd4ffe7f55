/*
 * Checks that maintenance windows are stored per owner, go away with their test, and are refused
 * when their values make no sense. The fixture starts a database engine in a temporary folder and
 * puts the store on top, so the storage tests go through real table files. The last test needs no
 * database: it passes windows straight to MaintenanceWindowProblem, where an empty answer means
 * the window is acceptable.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/core/MaintenanceWindowStore.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

class MaintenanceWindowStoreTest : public ::testing::Test {
 protected:
  // The engine must run before the tables can be made. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    engine_.Start();
    ASSERT_TRUE(EnsureTestTable(engine_));
  }
  MaintenanceWindow Weekly(const std::string& owner, const std::string& note) {
    MaintenanceWindow w;
    w.OWNER_GUID = owner;
    w.KIND = MaintenanceWindow::kWeekly;
    // Sets the lowest and the seventh day bit. The window starts at minute 1410 and lasts 90, so
    // it ends at 1500, an hour past midnight (1440).
    w.DAYS = 0x41;
    w.START_MINUTE = 23 * 60 + 30;
    w.LENGTH_MINUTES = 90;
    w.NOTE = note;
    return w;
  }

  testing::TempProgramFolder folder_;
  testing::FakeClock clock_;
  TDBServer engine_{folder_.DatabaseFolder(), clock_};
  MaintenanceWindowStore store_{engine_};
};

TEST_F(MaintenanceWindowStoreTest, AddsListsAndRemovesPerOwner) {
  const std::string a = NewGuid(), b = NewGuid();
  MaintenanceWindow once;
  once.OWNER_GUID = a;
  once.FROM_TIME = EncodeDateTime(2026, 12, 20, 22, 0);
  once.TO_TIME = EncodeDateTime(2026, 12, 21, 2, 0);
  once.NOTE = "disk swap; 'quoted' \"note\"";
  const std::string onceGuid = store_.Add(once);
  const std::string weeklyGuid = store_.Add(Weekly(a, "backup"));
  store_.Add(Weekly(b, "other"));
  EXPECT_TRUE(IsGuidForm(onceGuid));
  EXPECT_NE(onceGuid, weeklyGuid);

  const auto ofA = store_.OfOwner(a);
  ASSERT_EQ(ofA.size(), 2u);
  // Add returns the new GUID, so it is filled in here before the whole window is compared.
  once.GUID = onceGuid;
  EXPECT_EQ(ofA[0], once) << "read back field by field";
  EXPECT_EQ(ofA[1].NOTE, "backup");
  EXPECT_EQ(store_.All().size(), 3u);

  EXPECT_FALSE(store_.Remove(b, onceGuid)) << "another owner's window is not removed";
  EXPECT_TRUE(store_.Remove(a, onceGuid));
  EXPECT_FALSE(store_.Remove(a, onceGuid));
  EXPECT_EQ(store_.OfOwner(a).size(), 1u);
}

TEST_F(MaintenanceWindowStoreTest, RemovingATestRemovesItsWindows) {
  auto test = std::make_shared<TServerConnection>(engine_);
  test->Update([](TestFields& f) {
    f.GUID = NewGuid();
    f.NAME = "web";
    f.COMM_TYPE = 4;
  });
  test->SaveToDB();
  store_.Add(Weekly(test->GUID(), "one"));
  store_.Add(Weekly(test->GUID(), "two"));
  // This owner has no row in TEST. Its window must stay, which shows that the removal goes by
  // owner.
  store_.Add(Weekly(NewGuid(), "kept"));
  test->RemoveFromDB();
  EXPECT_TRUE(store_.OfOwner(test->GUID()).empty());
  EXPECT_EQ(store_.All().size(), 1u);
}

TEST_F(MaintenanceWindowStoreTest, AnOlderTableFileGetsTheTable) {
  {
    // The inner block closes this client before the store uses the engine again.
    TDBClient db;
    db.Connect(engine_);
    db.Execute("DROP TABLE ff_TEST.MAINTENANCE_WINDOW");
  }
  // A missing table shows as an exception and not as an empty list, so the empty result after
  // EnsureTestTable proves that the table was made again.
  EXPECT_THROW(store_.All(), std::exception);
  EXPECT_TRUE(EnsureTestTable(engine_));
  EXPECT_TRUE(store_.All().empty());
}

TEST(MaintenanceWindowProblem, RefusesWhatCannotBeAWindow) {
  struct Case {
    const char* title;
    MaintenanceWindow window;
    bool ok;
  };
  // KIND keeps its default here, which the first case relies on to be accepted as a one-off
  // window.
  auto once = [](double from, double to) {
    MaintenanceWindow w;
    w.FROM_TIME = from;
    w.TO_TIME = to;
    return w;
  };
  auto weekly = [](int days, int start, int length) {
    MaintenanceWindow w;
    w.KIND = MaintenanceWindow::kWeekly;
    w.DAYS = days;
    w.START_MINUTE = start;
    w.LENGTH_MINUTES = length;
    return w;
  };
  // Valid apart from the one value changed next, so a refusal can only come from that value. The
  // same holds for badKind.
  MaintenanceWindow longNote = weekly(1, 0, 60);
  longNote.NOTE.assign(256, 'x');
  MaintenanceWindow badKind = weekly(1, 0, 60);
  badKind.KIND = 7;
  // Several cases sit right at a limit: 23:59 is minute 1439 and passes, 24:00 is 1440 and
  // doesn't; a week is 7 * 1440 = 10080 minutes, and 10081 is too long; 0x7F sets all seven day
  // bits, 0x80 the one beyond.
  const Case cases[] = {
      {"one-off", once(46000.5, 46000.75), true},
      {"one-off ending where it starts", once(46000.5, 46000.5), false},
      {"one-off ending before it starts", once(46000.5, 46000.25), false},
      {"one-off without dates", once(0, 0), false},
      {"weekly", weekly(0x7F, 23 * 60 + 59, 10080), true},
      {"weekly without days", weekly(0, 60, 60), false},
      {"weekly with an unknown day bit", weekly(0x80, 60, 60), false},
      {"weekly starting at 24:00", weekly(1, 24 * 60, 60), false},
      {"weekly of no length", weekly(1, 60, 0), false},
      {"weekly longer than a week", weekly(1, 60, 10081), false},
      {"a note of 256 characters", longNote, false},
      {"an unknown kind", badKind, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MaintenanceWindowProblem(c.window).empty(), c.ok) << c.title;
}

}  // namespace
}  // namespace orl
