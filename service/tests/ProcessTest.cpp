// The ORL program as a person runs it: started in a program folder, stopped by SIGTERM.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "common/TestKind.h"
#include "common/VTConstants.h"
#include "testsupport/FakeClock.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

bool Accepts(int port) { return orl::testing::LoopbackAccepts(port); }

struct Child {
  pid_t pid = -1;
  std::string errFile;
  std::string outFile;
};

// How a started program gets its web port: from HTTPPort, or one the system picks (written to the
// port file folder/port.txt), or HTTPPort while ORL_HTTP_PORT=0 is set without a port file.
enum class PortFrom { kSetting, kSystem, kSettingDespiteZero };

std::string PortFile(const testing::TempProgramFolder& folder) { return folder.Path() + "port.txt"; }

// Starts the program copied into folder (once: a second one may run beside a started service) with
// args; stdout and stderr go to files, named with outputTag when given.
Child Start(const testing::TempProgramFolder& folder, std::vector<std::string> args = {},
            PortFrom portFrom = PortFrom::kSystem, const std::string& outputTag = {}) {
  const std::string program = folder.Path() + "ORL";
  if (!std::filesystem::exists(program)) std::filesystem::copy_file(ORL_PROGRAM, program);
  Child c;
  c.errFile = folder.Path() + "stderr" + outputTag + ".txt";
  c.outFile = folder.Path() + "stdout" + outputTag + ".txt";
  c.pid = ::fork();
  if (c.pid == 0) {
    std::FILE* err = std::freopen(c.errFile.c_str(), "w", stderr);
    std::FILE* out = std::freopen(c.outFile.c_str(), "w", stdout);
    (void)err;
    (void)out;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orl-test-bus", 1);
    setenv("ORL_SYSTEMD_UNIT_DIR", (folder.Path() + "units").c_str(), 1);
    unsetenv("ORL_REGISTRY_DIR");
    unsetenv("ORL_PORT_FILE");
    unsetenv("ORL_HTTP_PORT");
    if (portFrom != PortFrom::kSetting) setenv("ORL_HTTP_PORT", "0", 1);
    if (portFrom == PortFrom::kSystem) setenv("ORL_PORT_FILE", PortFile(folder).c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return c;
}

// Waits for the child to end; -1 when it has not ended within the limit (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port the started program wrote to its port file, waiting up to 20 s; 0 when none came.
int WaitForPort(const testing::TempProgramFolder& folder) {
  return testing::ReadPortFile(PortFile(folder), std::chrono::seconds(20));
}

TEST(Process, StartsInAFreshFolderServesAndStopsCleanlyOnSigterm) {
  testing::TempProgramFolder folder;
  {
    HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
    hive.WriteInteger(kSettingsKey, "HTTPPort", 8080);  // not used: the system picks the port
  }
  Child c = Start(folder);
  const int port = WaitForPort(folder);
  ASSERT_GT(port, 0) << ReadFile(c.errFile);
  EXPECT_NE(port, 8080);
  EXPECT_EQ(ReadFile(PortFile(folder)), std::to_string(port) + "\n");
  EXPECT_FALSE(std::filesystem::exists(PortFile(folder) + ".tmp"));
  ASSERT_TRUE(Accepts(port)) << ReadFile(c.errFile);
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(WaitExit(c.pid, std::chrono::seconds(10)), 0) << ReadFile(c.errFile);

  HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(hive.ValueNames(kSettingsKey).size(), 1u) << "the key exists; defaults are not written";
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare("SELECT count(*) FROM pragma_table_info('TEST', 'ff_TEST')");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Int(0), 32);
}

// A plain GET on loopback with more header lines (each ended by CR LF); the whole reply, or empty when
// nothing answered.
std::string HttpExchange(int port, const std::string& path, const std::string& headerLines = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headerLines + "\r\n";
    (void)::write(fd, request.data(), request.size());
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// A plain GET on loopback; the body, or empty when nothing answered.
std::string HttpGet(int port, const std::string& path) {
  const std::string reply = HttpExchange(port, path);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The status code of a GET on loopback with one more header line; 0 when nothing answered.
int HttpStatus(int port, const std::string& path, const std::string& header) {
  const std::string reply = HttpExchange(port, path, header.empty() ? header : header + "\r\n");
  return reply.size() > 12 && reply.compare(0, 5, "HTTP/") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// A loopback server that takes connections (the system completes them into its backlog) and never
// reads or answers: a client's request is sent and its read of the reply blocks.
class StalledServer {
 public:
  StalledServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(a.sin_port);
  }
  ~StalledServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Process, RunsAStoredTestOnItsScheduleAndReportsItInTheFeed) {
  StalledServer listener;  // the TCP test only connects
  testing::TempProgramFolder folder;
  const std::string guid = "{0B0E1E2E-3E4E-4F5F-8A9A-ABACADAEAFA0}";
  {
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    TDBClient db;
    db.Connect(engine);
    // A TCP test of a listening loopback port, every 15 seconds.
    auto st = db.Prepare(
        "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON) "
        "VALUES (:GUID, 'web port', '127.0.0.1', :PORT, 12, 1, 0, 15, 0)");
    st.Bind("GUID", guid).Bind("PORT", listener.Port());
    st.Execute();
  }
  Child c = Start(folder);
  const int port = WaitForPort(folder);
  ASSERT_GT(port, 0) << ReadFile(c.errFile);
  std::string feed;
  int values = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    feed = HttpGet(port, "/getserverstatus");
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID");
    st.Bind("GUID", guid);
    values = st.Step() ? st.Int(0) : 0;
    if (values > 0 && feed == guid + ",0\r\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(WaitExit(c.pid, std::chrono::seconds(10)), 0) << ReadFile(c.errFile);
  EXPECT_EQ(feed, guid + ",0\r\n");
  EXPECT_GT(values, 0) << "the run time of the connect is stored";
}

TEST(Process, SigtermWithAHundredWorkersBlockedInNetworkCallsEndsWithinTenSeconds) {
  StalledServer stalled;
  testing::TempProgramFolder folder;
  constexpr int kTests = 100;  // as many as the pool has workers
  {
    testing::FakeClock clock;
    TDBServer engine(folder.DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    TDBClient db;
    db.Connect(engine);
    db.StartTransaction();
    for (int i = 0; i < kTests; ++i) {
      // An HTTP test of the stalled server every 15 seconds: its read of the reply blocks for 30 s.
      auto st = db.Prepare(
          "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON) "
          "VALUES (:GUID, :NAME, '127.0.0.1', :PORT, :KIND, 1, 0, 15, 0)");
      st.Bind("GUID", NewGuid()).Bind("NAME", "stalled " + std::to_string(i)).Bind("PORT", stalled.Port());
      st.Bind("KIND", static_cast<int>(TestKind::kHttp));
      st.Execute();
    }
    db.Commit();
  }
  Child c = Start(folder);
  const int port = WaitForPort(folder);
  ASSERT_GT(port, 0) << ReadFile(c.errFile);
  // Every worker is in its network call once the page counts a hundred checking connections.
  std::string info;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    info = HttpGet(port, "/threadinfo");
    if (info.find("Checking connections: " + std::to_string(kTests) + "<BR>") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(info.find("Checking connections: " + std::to_string(kTests) + "<BR>"), std::string::npos)
      << info.substr(0, 300) << ReadFile(c.errFile);
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(c.pid, SIGTERM);
  const int code = WaitExit(c.pid, std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(code, 0) << ReadFile(c.errFile);
  EXPECT_LT(took, std::chrono::seconds(10)) << "from SIGTERM to the end of the process: "
                                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                            << " ms";
}

TEST(Process, AFailedStartExitsNonZeroWithOneLine) {
  struct Case {
    const char* what;
    bool withTemplates;
    int httpPort;
    PortFrom portFrom;
    const char* line;
    const char* hiveText = nullptr;  // written as the settings file instead of the port setting
  };
  const Case cases[] = {
      {"no vtpages", false, 1529, PortFrom::kSetting, "ORL: cannot start: the template folder"},
      {"port 70000", true, 70000, PortFrom::kSetting,
       "ORL: cannot start: the web interface cannot listen on port 70000: HTTPPort must be between 1 and 65535\n"},
      {"port 0", true, 0, PortFrom::kSetting,
       "ORL: cannot start: the web interface cannot listen on port 0: HTTPPort must be between 1 and 65535\n"},
      {"ORL_HTTP_PORT=0 without a port file", true, 0, PortFrom::kSettingDespiteZero,
       "ORL: cannot start: the web interface cannot listen on port 0: HTTPPort must be between 1 and 65535\n"},
      {"malformed settings file", true, 1529, PortFrom::kSetting, "ORL: cannot start: ", "REGEDIT4\n[x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempProgramFolder folder(true, c.withTemplates);
    if (c.hiveText) {
      std::ofstream(folder.HivePath()) << c.hiveText;
    } else {
      HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
      hive.WriteInteger(kSettingsKey, "HTTPPort", c.httpPort);
    }
    Child child = Start(folder, {}, c.portFrom);
    EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(20)), 1);
    const std::string err = ReadFile(child.errFile);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // A settings file at fault is named with its whole path and the line.
    if (c.hiveText) EXPECT_NE(err.find(folder.HivePath() + ", line 1"), std::string::npos) << err;
  }
}

TEST(Process, InstallWithoutASystemBusWritesTheUnitAndSaysItCouldNotEnableIt) {
  testing::TempProgramFolder folder;
  Child c = Start(folder, {"INSTALL", "SILENT"}, PortFrom::kSetting);
  EXPECT_EQ(WaitExit(c.pid, std::chrono::seconds(20)), 1);
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "units/ORLWeb.service"));
  EXPECT_NE(ReadFile(c.errFile).find("could not be enabled"), std::string::npos) << ReadFile(c.errFile);
}

// One run of a command beside whatever runs in the folder: its exit code and output.
struct CommandRun {
  int exitCode = -1;
  std::string out, err;
};

CommandRun RunCommand(const testing::TempProgramFolder& folder, const std::vector<std::string>& args) {
  static int runs = 0;
  Child child = Start(folder, args, PortFrom::kSystem, "-command" + std::to_string(++runs));
  CommandRun run;
  run.exitCode = WaitExit(child.pid, std::chrono::seconds(20));
  run.out = ReadFile(child.outFile);
  run.err = ReadFile(child.errFile);
  return run;
}

TEST(Process, TokenCommandsCreateListAndRevokeWithClearErrors) {
  testing::TempProgramFolder folder;
  const CommandRun created = RunCommand(folder, {"TOKEN", "CREATE", "scraper", "read"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  ASSERT_EQ(created.out.size(), 60u) << created.out;  // the token and a line break, nothing else
  EXPECT_EQ(created.out.rfind("orl_", 0), 0u);
  EXPECT_NE(created.err.find("not shown again"), std::string::npos) << created.err;
  const std::string token = created.out.substr(0, created.out.size() - 1);
  EXPECT_EQ(RunCommand(folder, {"token", "create", "deploy", "WRITE"}).exitCode, 0) << "case-free";

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inErr;
  };
  const Case refusals[] = {
      {{"TOKEN", "CREATE", "Scraper", "write"}, 1, "exists already"},
      {{"TOKEN", "CREATE", "other", "admin"}, 2, "\"read\" or \"write\""},
      {{"TOKEN", "CREATE", std::string(65, 'x'), "read"}, 1, "at most 64"},
      {{"TOKEN", "CREATE", "other"}, 2, "TOKEN needs"},
      {{"TOKEN", "REVOKE", "nobody"}, 1, "no token named \"nobody\""},
      {{"TOKEN", "DROP", "scraper"}, 2, "TOKEN needs"},
      {{"TOKEN"}, 2, "TOKEN needs"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args.back());
    const CommandRun run = RunCommand(folder, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }

  const CommandRun list = RunCommand(folder, {"TOKEN", "LIST"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("scraper\tread\t20"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("deploy\twrite\t20"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(token.substr(4)), std::string::npos) << "no secret listed";
  EXPECT_EQ(ReadFile(folder.HivePath()).find(token.substr(16)), std::string::npos) << "no secret stored";

  const CommandRun revoked = RunCommand(folder, {"TOKEN", "REVOKE", "SCRAPER"});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  const CommandRun after = RunCommand(folder, {"TOKEN", "LIST"});
  EXPECT_EQ(after.out.find("scraper"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("deploy"), std::string::npos) << after.out;
  EXPECT_EQ(RunCommand(folder, {"TOKEN", "REVOKE", "scraper"}).exitCode, 1) << "already revoked";
}

// The running service shares the hive with the command: a token created beside it is accepted at its
// next request, a revoked one refused as fast.
TEST(Process, ARunningServiceTakesATokenTheCommandCreatesAndRefusesItOnceRevoked) {
  testing::TempProgramFolder folder;
  {
    HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
    hive.WriteString(kSettingsKey, "Username", "admin");  // so a request without credentials is refused
  }
  Child service = Start(folder);
  const int port = WaitForPort(folder);
  ASSERT_GT(port, 0) << ReadFile(service.errFile);
  EXPECT_EQ(HttpStatus(port, "/api/v1/tests", ""), 401);
  const CommandRun created = RunCommand(folder, {"TOKEN", "CREATE", "probe", "read"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const std::string header = "Authorization: Bearer " + created.out.substr(0, created.out.size() - 1);
  const int accepted = HttpStatus(port, "/api/v1/tests", header);
  EXPECT_NE(accepted, 401);
  EXPECT_NE(accepted, 0);
  ASSERT_EQ(RunCommand(folder, {"TOKEN", "REVOKE", "probe"}).exitCode, 0);
  EXPECT_EQ(HttpStatus(port, "/api/v1/tests", header), 401);
  ::kill(service.pid, SIGTERM);
  EXPECT_EQ(WaitExit(service.pid, std::chrono::seconds(10)), 0) << ReadFile(service.errFile);
}

TEST(Process, HelpAndVersionAnswerOnStandardOutputAndAnUnknownArgumentShowsTheUsage) {
  struct Case {
    const char* arg;
    int exitCode;
    std::vector<std::string> inOut;  // each must appear on stdout
    std::vector<std::string> inErr;  // each must appear on stderr
  };
  const std::vector<std::string> commands{"INSTALL", "UNINSTALL", "SILENT", "SCRAMBLE", "TOKEN CREATE", "--version"};
  const Case cases[] = {
      {"--help", 0, commands, {}},
      {"-h", 0, commands, {}},
      {"/?", 0, commands, {}},
      {"--version", 0, {std::string("ORL (Orbeline) ") + ORL_VERSION + "\n"}, {}},
      {"--bogus", 2, {}, {"unknown argument \"--bogus\"", "INSTALL", "SCRAMBLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    testing::TempProgramFolder folder;
    Child child = Start(folder, {c.arg});
    EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(20)), c.exitCode);
    const std::string out = ReadFile(child.outFile), err = ReadFile(child.errFile);
    for (const auto& text : c.inOut) EXPECT_NE(out.find(text), std::string::npos) << out;
    for (const auto& text : c.inErr) EXPECT_NE(err.find(text), std::string::npos) << err;
    if (c.exitCode == 0) {
      EXPECT_EQ(err, "");
    }
    // Neither starts the service: no table file is created.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "database/TEST.FF2"));
  }
}

}  // namespace
}  // namespace orl
