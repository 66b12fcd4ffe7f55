// The DNS server test (kind 16) against a real resolver: unbound, started here on a loopback port with
// a throw-away configuration that gives it no way to the internet, as in a closed network.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"

namespace orl::testing {
namespace {

constexpr const char* kUnbound = "/usr/sbin/unbound";

// unbound in the foreground on 127.0.0.1 with its own folder, pid file and log; no remote control,
// no privilege drop or chroot, no trust anchor, and root hints that name one loopback address where
// no server listens: asked to recurse it tries that address (traffic stays on loopback) and falls
// silent, as a resolver without a way to the internet does. Stopped (SIGTERM, then SIGKILL) by the
// destructor.
class LocalUnbound {
 public:
  LocalUnbound() {
    folder_ = std::filesystem::temp_directory_path() / ("orl-unbound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "root.hints") << ".  3600000  NS  a.root.invalid.\na.root.invalid.  3600000  A  127.0.0.9\n";
    // Ports outside the kernel's range of source ports, chosen at random; a taken one ends unbound at
    // once and the next is tried.
    std::mt19937 random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::random_device{}()));
    std::uniform_int_distribution<int> pick(20000, 29999);
    for (int attempt = 0; attempt < 8 && port_ == 0; ++attempt) {
      const int port = pick(random);
      Start(port);
      if (WaitUntilAnswering(port)) port_ = port;
      else Stop();
    }
  }
  ~LocalUnbound() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LocalUnbound(const LocalUnbound&) = delete;
  LocalUnbound& operator=(const LocalUnbound&) = delete;

  // The port it answers on; 0 when it could not be started.
  int Port() const { return port_; }
  std::string Log() const {
    std::ifstream in(folder_ / "unbound.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void Start(int port) {
    const auto config = folder_ / "unbound.conf";
    std::ofstream(config) << "server:\n"
                          << "  interface: 127.0.0.1\n"
                          << "  port: " << port << "\n"
                          << "  do-ip6: no\n"
                          << "  do-daemonize: no\n"
                          << "  num-threads: 1\n"
                          << "  username: \"\"\n"
                          << "  chroot: \"\"\n"
                          << "  directory: \"" << folder_.string() << "\"\n"
                          << "  pidfile: \"" << (folder_ / "unbound.pid").string() << "\"\n"
                          << "  use-syslog: no\n"
                          << "  logfile: \"\"\n"
                          << "  verbosity: 1\n"
                          << "  root-hints: \"" << (folder_ / "root.hints").string() << "\"\n"
                          << "  module-config: \"iterator\"\n"
                          << "  do-not-query-localhost: no\n"
                          << "  access-control: 127.0.0.0/8 allow\n"
                          << "remote-control:\n"
                          << "  control-enable: no\n";
    const std::string log = (folder_ / "unbound.log").string();
    const std::string configPath = config.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(kUnbound, kUnbound, "-d", "-c", configPath.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  // True once unbound answers a query on the port (within 5 s); false when it ended or stayed silent.
  bool WaitUntilAnswering(int port) {
    if (pid_ <= 0) return false;
    // A query for "." type SOA without recursion, id 0x4f52.
    const std::string query("\x4f\x52\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06\x00\x01", 17);
    Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(Poco::Timespan(0, 100000));
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      try {
        socket.sendBytes(query.data(), static_cast<int>(query.size()));
        char reply[512];
        if (socket.receiveBytes(reply, sizeof reply) >= 12) return true;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // refused: not listening yet
      }
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class DnsServerResolverTest : public ProbeFixture {};

// A resolver that cannot reach the root servers still answers a query without recursion (here it
// refuses it), and that answer proves the server is up. Asked with recursion desired, it stays silent
// past the time-out and a healthy server would be reported down.
TEST_F(DnsServerResolverTest, AResolverWithoutAWayOutPasses) {
  ASSERT_TRUE(std::filesystem::exists(kUnbound)) << kUnbound << " is missing: scripts/deps.sh installs unbound";
  LocalUnbound unbound;
  ASSERT_NE(unbound.Port(), 0) << "unbound did not start:\n" << unbound.Log();
  env_.udpReplyTimeoutMs = 3000;
  Expect(Run(Fields(16, unbound.Port())), 0, DetailIs::kNone, "", "unbound on loopback");
}

TEST_F(DnsServerResolverTest, APortWhereNothingAnswersFailsWithTheReason) {
  UdpScriptServer silent([](const std::string&) { return std::vector<std::string>{}; });
  Expect(Run(Fields(16, silent.Port())), 1, DetailIs::kExact, "No reply within 300 ms.", "silent port");
  Expect(Run(Fields(16, ClosedUdpPort())), 1, DetailIs::kFailure, "Connection refused", "closed port");
}

}  // namespace
}  // namespace orl::testing
