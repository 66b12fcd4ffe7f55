// ORLSC as a person starts it, on a display without a tray and without a systemd bus: it comes up,
// shows the service as not found, answers its menu actions and ends on "Exit".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "controller/tests/TableFiles.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program copied into the folder with "--script actions", under a virtual X display when
// xvfb-run is installed (else Qt's offscreen platform). The program is killed after the limit.
ProgramRun RunScripted(const testing::TempProgramFolder& folder, const std::string& actions) {
  const std::string program = folder.Path() + "ORLSC";
  std::filesystem::copy_file(ORLSC_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
  const std::string outFile = folder.Path() + "stdout.txt", errFile = folder.Path() + "stderr.txt";
  const bool xvfb = std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr)) ::_exit(126);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orl-test-bus", 1);
    setenv("XDG_CONFIG_HOME", (folder.Path() + "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Qt and the X libraries keep caches for the life of the process; leak reports would be theirs.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string script = "--script=" + actions;
    if (xvfb) {
      unsetenv("QT_QPA_PLATFORM");
      ::execlp("xvfb-run", "xvfb-run", "-a", program.c_str(), script.c_str(), static_cast<char*>(nullptr));
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(program.c_str(), program.c_str(), script.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ProgramRun run;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (run.exitCode == -1) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.out = Read(outFile);
  run.err = Read(errFile);
  return run;
}

TEST(ControllerSmoke, RunsAnswersItsMenuAndExits) {
  testing::TempProgramFolder folder;
  {
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
  }
  testing::FillAndThin(folder.DatabaseFolder(), 2000);
  const std::string dataFile = folder.DatabaseFolder() + "TEST_DATA.FF2";
  const std::string dump = testing::DumpTables(dataFile);
  const long long size = testing::FileSize(dataFile);
  const std::string entry = folder.Path() + "config/autostart/ORL Service Controller#Autostart.desktop";

  ProgramRun first = RunScripted(folder, "startup,compact,exit");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string notFound = "start=0 stop=0 startup=0 hint=The service was not found.\n";
  EXPECT_NE(first.out.find("state: started " + notFound), std::string::npos) << first.out << first.err;
  EXPECT_NE(first.out.find("state: startup start=0 stop=0 startup=1 "), std::string::npos) << first.out;
  std::size_t previous = 0;
  for (const char* table : {"ACTION", "TEST", "TEST_EVENT", "TEST_DATA"}) {
    const std::string label = "progress: Packing\xC2\xA0" + std::string(table) + " table... 0";
    const auto at = first.out.find(label);
    ASSERT_NE(at, std::string::npos) << first.out;
    const auto lineEnd = first.out.find('\n', at);
    EXPECT_EQ(first.out.substr(lineEnd - 4, 4), " 100") << first.out.substr(at, lineEnd - at);
    EXPECT_GT(at, previous) << table << " is packed after the tables before it";
    previous = at;
  }
  EXPECT_EQ(first.out.find("message:"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("state: exit "), std::string::npos) << first.out;
  EXPECT_EQ(testing::DumpTables(dataFile), dump);
  EXPECT_LT(testing::FileSize(dataFile), size);
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(Read(entry), "[Desktop Entry]\nType=Application\nName=ORL Service Controller\nExec=\"" + folder.Path() +
                             "ORLSC\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");

  // The next start shows the check mark from the entry; unchecking removes it.
  ProgramRun second = RunScripted(folder, "startup,exit");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("state: started start=0 stop=0 startup=1 "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("state: startup start=0 stop=0 startup=0 "), std::string::npos) << second.out;
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace orl
