#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/probes/IcmpEcho.h"
#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"

namespace orl::testing {
namespace {

// An ICMP source that answers every echo at once.
class AnsweringIcmp : public IcmpEcho {
 public:
  IcmpReply Echo(const std::string&, std::uint16_t, const std::string& payload, int) override {
    return {IcmpReply::Status::kReply, 0, 8 + payload.size()};
  }
};

class ConcurrentRunsTest : public ProbeFixture {};

// Runs of different tests on several threads at once, each with its own record, share nothing but
// the environment: TLS set-up, name look-ups and the ping's sequence numbers must not trip over
// each other.
TEST_F(ConcurrentRunsTest, RunsOfDifferentTestsAtOnce) {
  ScriptServer secure([](ScriptConnection&) {}, ServerTls());
  ScriptServer web(HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 200 OK", "all fine"); }));
  UdpScriptServer udp([](const std::string&) { return std::vector<std::string>{"ok"}; });
  AnsweringIcmp icmp;
  env_.icmp = &icmp;

  std::vector<TestFields> tests;
  TestFields tls = Fields(12, secure.Port());
  tls.USE_SSL = true;
  tests.push_back(tls);
  TestFields http = Fields(4, web.Port(), 1);
  http.ADDRESS = "http://127.0.0.1/";
  http.FAILCON_TEXT_VALUE = "trouble";
  tests.push_back(http);
  tests.push_back(Fields(15, udp.Port()));
  tests.push_back(Fields(8));

  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) outcomes[i].push_back(Run(tests[i % tests.size()], 1000 + i));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    for (const auto& o : outcomes[i]) {
      EXPECT_EQ(o.code, 0) << "thread " << i << ": " << o.detail;
    }
  }
}

}  // namespace
}  // namespace orl::testing
