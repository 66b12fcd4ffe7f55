#include "service/probes/ProbeRunner.h"

#include <atomic>
#include <chrono>

#include "common/TestKind.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/probes/DiskSpaceProbe.h"
#include "service/probes/NetworkProbes.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/ProtocolProbes.h"
#include "service/net/RunDeadline.h"
#include "service/probes/ServiceProbe.h"
#include "service/net/SslClientSetup.h"
#include "service/probes/SystemIcmpEcho.h"

namespace orl {
namespace {

constexpr int kPingTries = 3;

// Echo sequence number of a ping: the caller's number, or a number of our own when that is 0.
std::uint16_t PingSequence(int sequence) {
  auto seq = static_cast<std::uint16_t>(sequence & 0xFFFF);
  if (seq != 0) return seq;
  static std::atomic<std::uint16_t> counter{0};
  do seq = static_cast<std::uint16_t>(counter.fetch_add(1) + 1);
  while (seq == 0);
  return seq;
}

// Kinds whose connection runs over TLS when USE_SSL is set.
bool KindUsesTls(int kind) {
  switch (KindOf(kind)) {
    case TestKind::kFtp: case TestKind::kOracleTcp: case TestKind::kPop3: case TestKind::kSqlServerTcp:
    case TestKind::kSmtp: case TestKind::kTcp: case TestKind::kTelnet: case TestKind::kNntp: case TestKind::kDnsUdp:
    case TestKind::kTerminalServicesTcp:
      return true;
    default:
      return false;
  }
}

ProbeResult Ping(const TestFields& t, ProbeEnvironment& env, int sequence) {
  SystemIcmpEcho system;
  IcmpEcho& icmp = env.icmp ? *env.icmp : system;
  const std::uint16_t seq = PingSequence(sequence);
  std::string detail;  // a failing try writes its text, a passing one writes none
  ProbeResult last;
  for (int attempt = 0; attempt < kPingTries; ++attempt) {
    last = PingTry(t, icmp, seq);
    if (last.detail) detail = *last.detail;
    if (last.code == 0) break;
  }
  return {last.code, detail.empty() ? std::nullopt : std::optional<std::string>(detail)};
}

ProbeResult Dispatch(TServerConnection& test, const TestFields& t, ProbeEnvironment& env, int sequence) {
  Poco::Net::Context::Ptr tls;
  if (t.USE_SSL && KindUsesTls(t.COMM_TYPE)) {
    try {
      tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
    } catch (const SslSetupError& e) {
      return {1, ErrorWithSearchLink(e.what())};
    }
  }
  switch (KindOf(t.COMM_TYPE)) {
    case TestKind::kDiskSpace:
      return {DiskSpaceTest(test), std::nullopt};  // writes its own detail text
    case TestKind::kFtp:
      return FtpTest(t, tls, env);
    case TestKind::kHttp:
      return HttpTest(t, env);
    case TestKind::kServiceStatus:
      if (!env.serviceManager) return {1, "No service manager is available."};
      return {ServiceTest(test, *env.serviceManager), std::nullopt};
    case TestKind::kPing:
      return Ping(t, env, sequence);
    case TestKind::kPop3:
      return Pop3Test(t, tls, env);
    case TestKind::kSmtp:
      return SmtpTest(t, tls, env);
    case TestKind::kTelnet:
      return TelnetTest(t, tls, env);
    case TestKind::kNntp:
      return NntpTest(t, tls, env);
    case TestKind::kOracleTcp: case TestKind::kSqlServerTcp: case TestKind::kTcp: case TestKind::kDnsUdp:
    case TestKind::kTerminalServicesTcp:
      return TcpConnectTest(t, tls, env);
    case TestKind::kUdp: case TestKind::kDhcp:
      return UdpProbeTest(t, env);
    case TestKind::kDnsTcp:
      return DnsServerTest(t, env);
    case TestKind::kDnsResolve:
      return DnsResolveTest(t, env);
    default:
      return {1, std::nullopt};  // kinds 1, 2, 7 and unknown kinds have no test
  }
}

}  // namespace

int RunTest(TServerConnection& test, const TSettings& /*settings*/, ProbeEnvironment& env, int sequence) {
  test.Update([](TestFields& f) { f.LAST_ERROR = kRunningText; });
  const TestFields fields = test.Get();
  ProbeResult result;
  {
    RunDeadline deadline{std::chrono::milliseconds(env.runDeadlineMs)};
    try {
      result = Dispatch(test, fields, env, sequence);
    } catch (const std::exception& e) {
      result = {1, ErrorWithSearchLink(FailureText(e))};
    }
    // Whatever the kind made of its connections being cut, a run that ran out of time failed.
    if (deadline.Expired()) result = {1, deadline.Text()};
  }
  test.Update([&](TestFields& f) {
    if (result.detail) f.LAST_ERROR = *result.detail;
    if (f.LAST_ERROR == kRunningText) f.LAST_ERROR = kNoneText;
  });
  return result.code == 0 ? 0 : 1;
}

int DefaultPortForKind(int kind, bool useSsl) {
  switch (KindOf(kind)) {
    case TestKind::kFtp: return useSsl ? 993 : 21;
    case TestKind::kHttp: return useSsl ? 443 : 80;
    case TestKind::kOracleTcp: return 1326;
    case TestKind::kPop3: return useSsl ? 995 : 110;
    case TestKind::kSqlServerTcp: return 1433;
    case TestKind::kSmtp: return 25;
    case TestKind::kTelnet: return useSsl ? 992 : 23;
    default: return 0;
  }
}

}  // namespace orl
