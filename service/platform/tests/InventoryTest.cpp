/*
 * Checks how machine names are told apart as local or remote, and what the inventory and service
 * lists return for each kind. The inventory tests fill a TempFolder with made-up log files or a
 * hosts file and hand the path to LinuxMachineInventory, so results do not depend on the real
 * files. The service lists run on a FakeServiceManager. The SystemdServiceManager tests cover its
 * mapping functions, its refusal of malformed host names and, where systemd runs, the real service
 * list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>

#include "common/MachineName.h"
#include "common/SystemdServiceManager.h"
#include "service/platform/ServiceLists.h"
#include "service/platform/fakes/FakeServiceManager.h"
#include "service/platform/linux/LinuxMachineInventory.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

// The buffer is zeroed and gethostname gets one byte less than its size, so the last byte stays
// zero and ends the string even when the name is cut.
std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

class TempFolder {
 public:
  // The process id keeps test programs running at the same time apart; the counter does so for the
  // folders of one process.
  TempFolder() : path_(fs::temp_directory_path() / ("orl-inv-" + std::to_string(getpid()) + "-" + std::to_string(next_++))) {
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // code under test opens the file. Without text it leaves an empty file, enough where only the
  // name matters.
  void Write(const std::string& name, const std::string& text = "") const { std::ofstream(path_ / name) << text; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

TEST(MachineNameTest, LocalAndRemoteNames) {
  std::string upperHost = HostName();
  std::transform(upperHost.begin(), upperHost.end(), upperHost.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const std::string& local : std::vector<std::string>{"", "  ", ".", "localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1",
                                  "\\\\localhost", upperHost, " \\\\" + HostName() + " "})
    EXPECT_TRUE(IsLocalMachineName(local)) << "'" << local << "'";
  for (const std::string& remote : std::vector<std::string>{"otherhost", "\\\\db01", "128.0.0.1", "localhostx"})
    EXPECT_FALSE(IsLocalMachineName(remote)) << remote;

  EXPECT_EQ(NormalizeMachineName("  \\\\srv01 "), "srv01");
  EXPECT_EQ(NormalizeMachineName("\\\\"), "");
  for (const std::string& good : std::vector<std::string>{"db01", "db01.example", "admin@db01", "[fe80::1%eth0]", "db_01:2222"})
    EXPECT_TRUE(IsValidRemoteHostName(good)) << good;
  // An empty name counts as local above but is no remote host. ssh would take a leading dash as an
  // option, and blanks, semicolons and $( ) have their own meaning in a shell.
  for (const std::string& bad : std::vector<std::string>{"", "-oProxyCommand=touch /tmp/x", "db01 -v", "db01;reboot", "a/b", "a\\b", "$(x)"})
    EXPECT_FALSE(IsValidRemoteHostName(bad)) << bad;
}

// An ending can have several parts: syslog.2.gz loses .gz and .2, messages-2024013104.zst loses
// .zst and its ten digits. Digits alone are not enough: backup-123 is too short for a date, and
// the 0 in Xorg.0.log is not at the end, so both stay whole.
TEST(EventLogTest, RotationSuffixes) {
  struct Case {
    const char* file;
    const char* log;
  } cases[] = {
      {"syslog", "syslog"},           {"syslog.1", "syslog"},          {"syslog.2.gz", "syslog"},
      {"dpkg.log.12.xz", "dpkg.log"}, {"messages-20240131", "messages"}, {"messages-2024013104.zst", "messages"},
      {"Xorg.0.log", "Xorg.0.log"},   {"Xorg.0.log.old", "Xorg.0.log"}, {"btmp.1", "btmp"},
      {"kern.log.bz2", "kern.log"},   {"app-v2", "app-v2"},            {"backup-123", "backup-123"},
      {"wtmp", "wtmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxMachineInventory::WithoutRotationSuffix(c.file), c.log) << c.file;
}

TEST(EventLogTest, ListsTheLogFolderOfThisMachineOnly) {
  TempFolder logs;
  for (const char* f : {"syslog", "syslog.1", "syslog.2.gz", "auth.log", "auth.log.1", "dpkg.log",
                        "messages-20240101", "messages-20240108.gz", "Xorg.0.log", "Xorg.0.log.old", ".hidden"})
    logs.Write(f);
  fs::create_directory(logs.Path() / "apt");
  LinuxMachineInventory inventory({logs.Path().string(), "/nonexistent"});
  // Eleven files and one folder give six entries: .hidden is left out, rotated files fold into
  // their base name, and messages appears although only dated copies exist. The order ignores
  // case; by byte value Xorg.0.log would come first.
  const std::vector<std::string> expected{"apt", "auth.log", "dpkg.log", "messages", "syslog", "Xorg.0.log"};
  for (const std::string& machine : std::vector<std::string>{"", "localhost", HostName()}) {
    std::vector<std::string> list;
    inventory.ListEventLogs(machine, list);
    EXPECT_EQ(list, expected) << machine;
  }
  std::vector<std::string> remote;
  inventory.ListEventLogs("otherhost", remote);
  EXPECT_TRUE(remote.empty());

  LinuxMachineInventory missing({"/nonexistent-orl-logs", "/nonexistent"});
  std::vector<std::string> none;
  missing.ListEventLogs("", none);
  EXPECT_TRUE(none.empty());
}

TEST(ServerListTest, HostsFileWithoutLocalNames) {
  TempFolder folder;
  folder.Write("hosts",
               "127.0.0.1\tlocalhost\n"
               "127.0.1.1 thishost.example thishost\n"
               "# The following lines are desirable for IPv6 capable hosts\n"
               "::1     localhost ip6-localhost ip6-loopback\n"
               "ff02::1 ip6-allnodes\n"
               "fe00::0 ip6-localnet\n"
               "0.0.0.0 blocked.example\n"
               "192.0.2.10  fileserver fileserver.example   # the file server\n"
               "2001:db8::5 mail\n"
               "192.0.2.11 FileServer\n"
               "not-an-address name\n"
               "\n");
  LinuxMachineInventory inventory({"/nonexistent", (folder.Path() / "hosts").string()});
  std::vector<std::string> list;
  inventory.ListServers(list);
  EXPECT_EQ(list, (std::vector<std::string>{"fileserver", "fileserver.example", "mail"}));

  LinuxMachineInventory missing({"/nonexistent", "/nonexistent-hosts"});
  std::vector<std::string> none;
  missing.ListServers(none);
  EXPECT_TRUE(none.empty());
}

TEST(ServiceListTest, EntriesOfTheFakeManager) {
  FakeServiceManager manager;
  manager.AddService("", "ssh", "OpenBSD Secure Shell server", 4);
  manager.AddService("", "cron", "Regular background program processing daemon", 1);
  std::vector<std::string> list;
  ListServices(manager, "", list);
  EXPECT_EQ(list, (std::vector<std::string>{"OPENBSD SECURE SHELL SERVER::ssh",
                                            "REGULAR BACKGROUND PROGRAM PROCESSING DAEMON::cron"}));
  list.clear();
  ListServiceDisplayNames(manager, "  ", list);
  EXPECT_EQ(list, (std::vector<std::string>{"OpenBSD Secure Shell server",
                                            "Regular background program processing daemon"}));
  list.clear();
  // No service was added for this machine name, and neither call may put anything into the list.
  ListServiceDisplayNames(manager, "unreachable", list);
  ListServices(manager, "unreachable", list);
  EXPECT_TRUE(list.empty());
}

TEST(SystemdServiceManagerTest, StateMappingAndUnitNames) {
  struct Case {
    const char* active;
    const char* freezer;
    int state;
  } cases[] = {
      {"active", "running", 4},  {"reloading", "", 4},        {"inactive", "running", 1},
      {"failed", "", 1},         {"activating", "running", 2}, {"deactivating", "", 3},
      {"active", "frozen", 7},   {"active", "freezing", 6},    {"active", "thawing", 5},
      {"maintenance", "", 0},    {"", "", 0},
  };
  // The freezer word splits up the active state: running gives 4, frozen 7, freezing 6 and thawing
  // 5. Words such as maintenance, or an empty string, give 0.
  for (const auto& c : cases)
    EXPECT_EQ(SystemdServiceManager::MapState(c.active, c.freezer), c.state) << c.active << "/" << c.freezer;
  EXPECT_EQ(SystemdServiceManager::UnitName("ssh"), "ssh.service");
  EXPECT_EQ(SystemdServiceManager::UnitName("ssh.service"), "ssh.service");
}

TEST(SystemdServiceManagerTest, NameThatIsNoHostNeverReachesTheShell) {
  TempFolder folder;
  // Each name below carries a command that would create this file, so its absence at the end shows
  // that neither command ran.
  const std::string marker = (folder.Path() / "touched").string();
  SystemdServiceManager manager;
  std::vector<ServiceEntry> services;
  for (const std::string& machine : std::vector<std::string>{"-oProxyCommand=touch " + marker, "db01;touch " + marker}) {
    EXPECT_EQ(manager.QueryState(machine, "ssh"), ServiceManager::kCannotOpenManager);
    EXPECT_FALSE(manager.ListServices(machine, services));
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemdServiceManagerTest, ThisMachine) {
  SystemdServiceManager manager;
  std::vector<ServiceEntry> services;
  // systemd creates this folder when it runs as the init system; containers often lack it.
  if (!fs::exists("/run/systemd/system")) {
    // No systemd here: the manager cannot be opened, and says so.
    EXPECT_EQ(manager.QueryState("", "ssh"), ServiceManager::kCannotOpenManager);
    EXPECT_FALSE(manager.ListServices("", services));
    EXPECT_TRUE(services.empty());
    GTEST_SKIP() << "systemd is not running on this machine: only the 'cannot open' answers were checked";
  }
  ASSERT_TRUE(manager.ListServices("", services));
  // Stops the test on an empty list, because services.front() below needs an element.
  ASSERT_FALSE(services.empty());
  for (const auto& s : services) {
    EXPECT_FALSE(s.keyName.empty());
    EXPECT_EQ(s.keyName.find(".service"), std::string::npos) << s.keyName;
    EXPECT_FALSE(s.displayName.empty()) << s.keyName;
  }
  const auto journal = std::find_if(services.begin(), services.end(),
                                    [](const ServiceEntry& s) { return s.keyName == "systemd-journald"; });
  if (journal != services.end()) {
    EXPECT_EQ(manager.QueryState("", "systemd-journald"), 4);
  }
  const int state = manager.QueryState("", services.front().keyName);
  EXPECT_TRUE(state >= 1 && state <= 7) << state;
  EXPECT_EQ(manager.QueryState("", "no-such-service-orl"), ServiceManager::kUnknownService);
}

}  // namespace
}  // namespace orl
