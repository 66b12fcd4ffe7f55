// The ORLClient program itself: started under a virtual X server (no tray there) and on the offscreen
// platform, driven through its tray menu by --run-menu against a loopback feed, as root without a desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "trayclient/tests/FeedServer.h"

namespace orl::client {
namespace {

// Runs the built client as a separate process on each platform and compares its standard output
// line by line. RunProgram forks, sends both output streams to files, waits up to a limit and
// returns a RunResult. The parametrised case prepares a home folder, a settings file and a
// loopback feed, then hands the client a script of menu entries. The settings path and the
// XDG_CONFIG_HOME passed to the child must name the same folder, or the client would poll the
// default address.
struct RunResult {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs argv with the extra environment; kills the whole process group after the limit.
RunResult RunProgram(const QStringList& argv, const QStringList& env, const QString& folder, std::chrono::seconds limit) {
  // Files instead of pipes let the child write any amount without blocking while the parent merely
  // waits.
  const QString outFile = folder + "/stdout.txt";
  const QString errFile = folder + "/stderr.txt";
  // The child makes itself leader of a new process group, so the group's id is its pid and the
  // parent can reach its descendants through -pid.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    std::FILE* o = std::freopen(outFile.toLocal8Bit().constData(), "w", stdout);
    std::FILE* e = std::freopen(errFile.toLocal8Bit().constData(), "w", stderr);
    (void)o;
    (void)e;
    for (const QString& kv : env) {
      // "NAME=value" sets, a bare "NAME" unsets.
      const qsizetype eq = kv.indexOf('=');
      if (eq < 0)
        ::unsetenv(kv.toLocal8Bit().constData());
      else
        ::setenv(kv.left(eq).toLocal8Bit().constData(), kv.mid(eq + 1).toLocal8Bit().constData(), 1);
    }
    // args owns the bytes that raw points into, so it is filled completely first and lives until
    // execv. execv needs the closing null pointer and does not search PATH, so the first argument
    // must be a path.
    std::vector<QByteArray> args;
    for (const QString& a : argv) args.push_back(a.toLocal8Bit());
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  RunResult run;
  int status = 0;
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto end = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (std::chrono::steady_clock::now() < end) {
    // With WNOHANG the call returns 0 while the child runs and its pid once it has ended, which
    // also reaps it.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout the whole group is killed and the child reaped; exitCode then keeps its -1.
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else {
    // Follows the shell's convention for signals: a child ended by signal 11 gives 139. A program
    // that could not be executed gives 127.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::kill(-pid, SIGKILL);  // anything the program's starter left behind (the X server)
  QFile out(outFile), err(errFile);
  if (out.open(QIODevice::ReadOnly)) run.out = QString::fromUtf8(out.readAll());
  if (err.open(QIODevice::ReadOnly)) run.err = QString::fromUtf8(err.readAll());
  return run;
}

struct Platform {
  const char* name;
  bool xvfb;
};

// GoogleTest finds this by argument type and shows the platform's name in its messages.
void PrintTo(const Platform& p, std::ostream* os) { *os << p.name; }

class Program : public ::testing::TestWithParam<Platform> {};

TEST_P(Program, RunsWithoutATrayAndAnswersItsMenu) {
  QTemporaryDir home;
  testing::FeedServer feed;
  // Three polls are made but two bodies given; the expected output has the third poll see code 2
  // again.
  feed.ServeBodies({"{A},0\r\n", "{A},2\r\n"});
  const QString conf = home.path() + "/config/YAR Software, Inc./Orbeline.conf";
  {
    QSettings file(conf, QSettings::IniFormat);
    file.setValue("ServerAddress", "127.0.0.1");
    file.setValue("ClientPort", feed.Port());
  }
  // Entries are named by their exact text, including the ampersand in the last one. Close is no
  // tray menu entry but belongs to the options window.
  const QString script = "Check Now;Acknowledge Alarm;Options...;Close;Help;Open Test List...;E&xit";
  QStringList argv{ORLCLIENT_PROGRAM, "--run-menu", script};
  QStringList env{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/config",
                  "XDG_RUNTIME_DIR=" + home.path(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orl-test-bus"};
  if (GetParam().xvfb) {
    ASSERT_TRUE(QFile::exists(XVFB_RUN)) << "xvfb-run is missing: scripts/deps.sh installs it";
    // The option -a lets xvfb-run pick a free display. What follows its own options is the
    // client's command line, so the platform arguments can go at the end.
    argv = QStringList{XVFB_RUN, "-a", "-s", "-screen 0 1024x768x24"} + argv + QStringList{"-platform", "xcb"};
    env << "QT_QPA_PLATFORM=xcb";
  } else {
    // The two bare names unset the display variables, so the offscreen run cannot reach a real
    // desktop.
    env << "QT_QPA_PLATFORM=offscreen" << "DISPLAY" << "WAYLAND_DISPLAY";
  }
  const RunResult run = RunProgram(argv, env, home.path(), std::chrono::seconds(120));
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(feed.Port());
  // The polls come from the start, Check Now and closing the options. An entry's line follows what
  // it does at once, such as opening a URL, but precedes the result of a poll it starts. The sound
  // appears once, since the alarm is acknowledged before the third poll.
  const QStringList expected{"state 0: Could not contact the server.",
                             "state 1: All servers OK.",
                             "poll acknowledge=0",
                             "menu Check Now acknowledge=0",
                             "sound",
                             "open " + base,
                             "state 3: A test has failed.",
                             "poll acknowledge=1",
                             "menu Acknowledge Alarm acknowledge=0",
                             "menu Options... acknowledge=0",
                             "menu Close acknowledge=0",
                             "state 3: A test has failed.",
                             "poll acknowledge=0",
                             "open " + base + "/help/VTP.htm",
                             "menu Help acknowledge=0",
                             "open " + base,
                             "menu Open Test List... acknowledge=0",
                             "menu E&xit acknowledge=0"};
  EXPECT_EQ(run.out.split('\n', Qt::SkipEmptyParts), expected) << run.out.toStdString() << run.err.toStdString();
  EXPECT_EQ(run.err.count("no system tray is available"), 1) << run.err.toStdString();
  EXPECT_EQ(feed.Requests().size(), 3u);
  QSettings stored(conf, QSettings::IniFormat);
  EXPECT_EQ(stored.value("RepeatNotifyMedium").toString(), "false") << "missing values are written with their defaults";
  EXPECT_EQ(stored.value("ClientPort").toInt(), feed.Port());
}

// The names become part of the test names, where GoogleTest allows letters, digits and underscores
// but no spaces.
INSTANTIATE_TEST_SUITE_P(Platforms, Program, ::testing::Values(Platform{"VirtualX", true}, Platform{"Offscreen", false}),
                         [](const ::testing::TestParamInfo<Platform>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orl::client
