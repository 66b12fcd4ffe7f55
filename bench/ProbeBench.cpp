// What the test runner adds to the network exchange it makes: one TCP connect and one HTTP GET
// against loopback servers, through RunTest and bare with the same library.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <thread>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRunner.h"
#include "service/probes/tests/ScriptServer.h"  // HttpResponse
#include "testsupport/FakeClock.h"

namespace {

const std::string kBody(2048, 'x');

// Accepts and closes at once with a deep backlog, so that the connects measured never wait for a
// full accept queue. Lives until the program ends.
//
// A connect that closes first leaves its port in TIME_WAIT, and the kernel's search for a free
// ephemeral port grows with their number; so each connect benchmark has a loopback address of its own
// and runs a fixed number of iterations, and the runs are best compared with
// --benchmark_enable_random_interleaving=true.
class AcceptCloseServer {
 public:
  explicit AcceptCloseServer(const std::string& address) {
    listener_.bind(Poco::Net::SocketAddress(address, 0), true);
    listener_.listen(4096);
    std::thread([this] {
      for (;;) {
        try {
          listener_.acceptConnection().close();
        } catch (const std::exception&) {
        }
      }
    }).detach();
  }
  int Port() const { return listener_.address().port(); }

 private:
  Poco::Net::ServerSocket listener_;
};

AcceptCloseServer& TcpServer(const std::string& address) {
  static std::mutex mu;
  static std::map<std::string, AcceptCloseServer*> servers;  // never destroyed: their threads run to the end
  std::lock_guard g(mu);
  auto*& server = servers[address];
  if (!server) server = new AcceptCloseServer(address);
  return *server;
}

constexpr int kConnectIterations = 4000;

// Answers each connection's request with kBody on its accept thread, so that the figures hold no
// thread start-up of the server. Lives until the program ends.
class TinyHttpServer {
 public:
  TinyHttpServer() {
    listener_.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    listener_.listen(256);
    std::thread([this] {
      const std::string response = orl::testing::HttpResponse("HTTP/1.1 200 OK", kBody);
      for (;;) {
        try {
          Poco::Net::StreamSocket s = listener_.acceptConnection();
          std::string request;
          char buf[4096];
          while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = s.receiveBytes(buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
          }
          s.sendBytes(response.data(), static_cast<int>(response.size()));
          s.close();
        } catch (const std::exception&) {
        }
      }
    }).detach();
  }
  int Port() const { return listener_.address().port(); }

 private:
  Poco::Net::ServerSocket listener_;
};

TinyHttpServer& HttpServer() {
  static auto* server = new TinyHttpServer;  // never destroyed: its thread runs to the end
  return *server;
}

struct Runner {
  orl::testing::FakeClock clock;
  orl::TDBServer engine{"/nonexistent", clock};
  orl::TServerConnection record{engine};
  orl::TSettings settings;
  orl::ProbeEnvironment env;

  Runner(int kind, const std::string& address, int port) {
    record.Update([&](orl::TestFields& f) {
      f.COMM_TYPE = kind;
      f.ADDRESS = address;
      f.PORT = port;
    });
  }
};

void BareTcpConnect(benchmark::State& state) {
  const Poco::Net::SocketAddress address("127.0.0.2", static_cast<Poco::UInt16>(TcpServer("127.0.0.2").Port()));
  for (auto _ : state) {
    Poco::Net::StreamSocket socket;
    socket.connect(address, Poco::Timespan(10, 0));
    socket.close();
  }
}
BENCHMARK(BareTcpConnect)->UseRealTime()->Iterations(kConnectIterations);

void RunTestTcpConnect(benchmark::State& state) {
  Runner runner(12, "127.0.0.3", TcpServer("127.0.0.3").Port());
  for (auto _ : state) {
    if (orl::RunTest(runner.record, runner.settings, runner.env) != 0) state.SkipWithError("TCP test failed");
  }
}
BENCHMARK(RunTestTcpConnect)->UseRealTime()->Iterations(kConnectIterations);

// The runner alone: a kind without a test (marks the record running, dispatches, writes "none.").
void RunTestWithoutNetwork(benchmark::State& state) {
  Runner runner(1, "127.0.0.1", 0);
  for (auto _ : state) benchmark::DoNotOptimize(orl::RunTest(runner.record, runner.settings, runner.env));
}
BENCHMARK(RunTestWithoutNetwork);

void BareHttpGet(benchmark::State& state) {
  const auto port = static_cast<Poco::UInt16>(HttpServer().Port());
  for (auto _ : state) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0), Poco::Timespan(30, 0), Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (body.size() != kBody.size()) state.SkipWithError("short body");
  }
}
BENCHMARK(BareHttpGet)->UseRealTime();

void RunTestHttp(benchmark::State& state) {
  Runner runner(4, "http://127.0.0.1:" + std::to_string(HttpServer().Port()) + "/", 0);
  for (auto _ : state) {
    if (orl::RunTest(runner.record, runner.settings, runner.env) != 0) state.SkipWithError("HTTP test failed");
  }
}
BENCHMARK(RunTestHttp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
