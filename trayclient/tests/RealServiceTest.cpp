// The client's poll against the real service: ORL started from its program file in a temporary program
// folder, with a user name set for its web interface (the feed needs no credentials all the same).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/HiveFileRegistry.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "common/VTConstants.h"
#include "testsupport/ClosedLoopbackPort.h"
#include "testsupport/FakeClock.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TempProgramFolder.h"
#include "trayclient/TClientPoller.h"

namespace orl::client {
namespace {

// Checks the client's poller end to end against a service process started for the case at hand.
// RunningOrl fills a temporary program folder with settings and, on request, two stored tests,
// then forks, starts the program there and reads back the port it listens on. The fixture writes
// that port into the settings file its poller works from, and PollOnce turns the asynchronous poll
// into a blocking call. A case therefore goes in this order: start the service, assert Up, Point,
// poll.
bool Accepts(int port) { return orl::testing::LoopbackAccepts(port); }

// ORL running in its own program folder on a port the system picked; stopped with SIGTERM by the
// destructor.
class RunningOrl {
 public:
  // monitoring: the ServiceStatus setting; withTests: a failing and a switched-off test are stored.
  RunningOrl(bool monitoring, bool withTests) {
    {
      // The inner block destroys the registry object before the fork, so this process no longer
      // holds the hive when the service starts on the same folder.
      HiveFileRegistry hive(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
      hive.WriteInteger(kSettingsKey, "ServiceStatus", monitoring ? 1 : 0);
      hive.WriteString(kSettingsKey, "Username", "admin");
    }
    if (withTests) {
      // Engine and client are local to this block as well and are gone before the service opens
      // the folder; the client, declared last, goes first.
      orl::testing::FakeClock clock;
      TDBServer engine(folder_.DatabaseFolder(), clock);
      engine.Start();
      EXPECT_TRUE(EnsureTestTable(engine));
      TDBClient db;
      db.Connect(engine);
      // A TCP test of a port nothing listens on, stored as failing; and a switched-off one.
      auto st = db.Prepare(
          "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON, STATUS) "
          "VALUES (:GUID, :NAME, '127.0.0.1', :PORT, 12, :ACTIVE, 0, 15, 0, 1)");
      // The row is stored with STATUS 1, and the case below expects it in the feed as code 2; the
      // switched-off row, ACTIVE 0, is expected as -1.
      st.Bind("GUID", kFailing).Bind("NAME", "closed port").Bind("PORT", closed_.Port()).Bind("ACTIVE", 1);
      st.Execute();
      auto off = db.Prepare(
          "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON, STATUS) "
          "VALUES (:GUID, :NAME, '127.0.0.1', :PORT, 12, :ACTIVE, 0, 15, 0, 0)");
      off.Bind("GUID", kOff).Bind("NAME", "switched off").Bind("PORT", closed_.Port()).Bind("ACTIVE", 0);
      off.Execute();
    }
    // File names are appended straight to Path(), so that path has to end in a separator.
    const std::string program = folder_.Path() + "ORL";
    std::filesystem::copy_file(ORL_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    const std::string errFile = folder_.Path() + "stderr.txt";
    const std::string portFile = folder_.Path() + "port.txt";
    // The paths are built before the fork, so parent and child agree on the port file's name.
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* err = std::freopen(errFile.c_str(), "w", stderr);
      (void)err;
      // The environment is changed in the child alone, so the test process keeps its own. The bus
      // address names a socket that does not exist, which keeps the service off the machine's
      // system bus.
      setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orl-test-bus", 1);
      setenv("ORL_SYSTEMD_UNIT_DIR", (folder_.Path() + "units").c_str(), 1);
      unsetenv("ORL_REGISTRY_DIR");
      setenv("ORL_PORT_FILE", portFile.c_str(), 1);
      setenv("ORL_HTTP_PORT", "0", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // If the program cannot be executed the child exits with 127 and writes no port file; the wait
    // here is bounded at 30 seconds.
    port_ = orl::testing::ReadPortFile(portFile, std::chrono::seconds(30));
  }
  ~RunningOrl() { Stop(); }
  void Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop. It also keeps
    // 0 and -1 away from kill, where they would signal whole sets of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting for the exit reaps the child and means its port is closed when Stop returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int Port() const { return port_; }
  bool Up() const { return port_ > 0 && Accepts(port_); }

  static constexpr const char* kFailing = "{6D1C2B3A-4E5F-4A0B-9C8D-7E6F5A4B3C2D}";
  static constexpr const char* kOff = "{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}";

 private:
  // The destructor body stops the service before the members are destroyed, so the folder outlives
  // the process running in it.
  orl::testing::TempProgramFolder folder_;
  orl::testing::ClosedLoopbackPort closed_;  // the failing test's port
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Result {
  PollOutcome outcome;
  QString error;
};

// Returns nothing if the poller refuses to start or no answer comes within 60 seconds. The signal
// is connected before PollNow so that its end cannot be missed, and disconnected before returning
// because the lambda writes to locals of this call.
std::optional<Result> PollOnce(TClientPoller& poller) {
  std::optional<Result> result;
  QEventLoop loop;
  const auto c = QObject::connect(&poller, &TClientPoller::pollFinished, &loop,
                                  [&](const PollOutcome& o, const QDateTime&, const QString& e) {
                                    result = Result{o, e};
                                    loop.quit();
                                  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (poller.PollNow()) loop.exec();
  QObject::disconnect(c);
  return result;
}

class RealService : public ::testing::Test {
 protected:
  void Point(int port) {
    // The QSettings object writes its values out when it is destroyed at the end of the method,
    // before the next poll.
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, "127.0.0.1");
    file.setValue(kClientPort, port);
  }
  QTemporaryDir dir_;
  // Members are initialised in declaration order: the path needs the folder, the store the path,
  // the poller the store.
  QString path_ = dir_.filePath(QStringLiteral("Orbeline.conf"));
  ClientSettingsStore store_{path_};
  TClientPoller poller_{store_};
};

TEST_F(RealService, AFailingTestAtTheFirstPollAlertsOnceAndAStoppedServiceShowsNoContact) {
  RunningOrl orl(true, true);
  ASSERT_TRUE(orl.Up());
  Point(orl.Port());
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error.isEmpty()) << r->error.toStdString();
  EXPECT_EQ(r->outcome.trayState, 3);
  EXPECT_TRUE(r->outcome.playSound) << "failing in the first feed: one alert";
  EXPECT_TRUE(r->outcome.openBrowser);
  const auto& list = poller_.Monitor().Statuses();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list) EXPECT_EQ(e.Status, e.GUID == RunningOrl::kFailing ? 2 : -1) << e.GUID.toStdString();

  // With the service gone the poll must fail with state 0, yet the two known tests stay in the
  // list.
  orl.Stop();
  const auto down = PollOnce(poller_);
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->error.isEmpty());
  EXPECT_EQ(down->outcome.trayState, 0);
  EXPECT_EQ(poller_.Monitor().Statuses().size(), 2u);
}

TEST_F(RealService, NoTestsAndMonitoringSwitchedOff) {
  {
    RunningOrl empty(true, false);
    ASSERT_TRUE(empty.Up());
    Point(empty.Port());
    const auto r = PollOnce(poller_);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->error.isEmpty()) << r->error.toStdString();
    EXPECT_EQ(r->outcome.trayState, -2);
  }
  // A failing test is stored here too, but the disabled ServiceStatus setting wins: -1 instead of
  // 3. The same poller is reused and finds the new port through Point.
  RunningOrl off(false, true);
  ASSERT_TRUE(off.Up());
  Point(off.Port());
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->error.isEmpty()) << r->error.toStdString();
  EXPECT_EQ(r->outcome.trayState, -1);
}

}  // namespace
}  // namespace orl::client
