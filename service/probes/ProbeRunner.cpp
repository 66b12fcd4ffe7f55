#include "service/probes/ProbeRunner.h"

#include <chrono>

#include "common/SystemClock.h"
#include "common/TestKind.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/net/RunDeadline.h"
#include "service/net/SslClientSetup.h"
#include "service/probes/DiskSpaceProbe.h"
#include "service/probes/NetworkProbes.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRequest.h"
#include "service/probes/ProtocolProbes.h"
#include "service/probes/ServiceProbe.h"

namespace orl {
namespace {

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

// Every probe has this shape; the runner writes what it returns into the record.
using Probe = ProbeResult (*)(const ProbeRequest& request, const ProbeEnvironment& env);

// The probe of a kind, or null for kinds 1, 2, 7 and unknown kinds, which have none.
Probe ProbeFor(int kind) {
  switch (KindOf(kind)) {
    case TestKind::kDiskSpace: return DiskSpaceProbe;
    case TestKind::kFtp: return FtpProbe;
    case TestKind::kHttp: return HttpProbe;
    case TestKind::kServiceStatus: return ServiceProbe;
    case TestKind::kPing: return PingProbe;
    case TestKind::kPop3: return Pop3Probe;
    case TestKind::kSmtp: return SmtpProbe;
    case TestKind::kTelnet: return TelnetProbe;
    case TestKind::kNntp: return NntpProbe;
    case TestKind::kOracleTcp: case TestKind::kSqlServerTcp: case TestKind::kTcp: case TestKind::kDnsUdp:
    case TestKind::kTerminalServicesTcp:
      return TcpConnectProbe;
    case TestKind::kUdp: case TestKind::kDhcp: return UdpProbe;
    case TestKind::kDnsTcp: return DnsServerProbe;
    case TestKind::kDnsResolve: return DnsResolveProbe;
    default: return nullptr;
  }
}

ProbeResult Dispatch(const TestFields& t, const ProbeEnvironment& env, int sequence) {
  const Probe probe = ProbeFor(t.COMM_TYPE);
  if (!probe) return {1, std::nullopt};
  ProbeRequest request{t, nullptr, sequence};
  if (t.USE_SSL && KindUsesTls(t.COMM_TYPE)) {
    try {
      request.tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
    } catch (const SslSetupError& e) {
      return {1, e.what()};
    }
  }
  return probe(request, env);
}

}  // namespace

const Clock& ProbeClock(const ProbeEnvironment& env) {
  static const SystemClock kSystemClock;
  return env.clock ? *env.clock : kSystemClock;
}

int RunTest(TServerConnection& test, const TSettings& /*settings*/, ProbeEnvironment& env, int sequence) {
  test.Update([](TestFields& f) { f.LAST_ERROR = kRunningText; });
  const TestFields fields = test.Get();
  ProbeResult result;
  {
    RunDeadline deadline{std::chrono::milliseconds(env.runDeadlineMs)};
    try {
      result = Dispatch(fields, env, sequence);
    } catch (const std::exception& e) {
      result = {1, FailureText(e)};
    }
    // Whatever the kind made of its connections being cut, a run that ran out of time failed.
    if (deadline.Expired()) {
      result.code = 1;
      result.detail = deadline.Text();
    }
  }
  if (result.certificate) result.certificate->CHECKED = ProbeClock(env).Now();
  test.Update([&](TestFields& f) {
    if (result.value) f.RESULT_VALUE = *result.value;
    if (result.certificate) f.CERTIFICATE = *result.certificate;
    if (result.detail) f.LAST_ERROR = *result.detail;
    if (f.LAST_ERROR == kRunningText) f.LAST_ERROR = kNoneText;
  });
  return result.code == 0 ? 0 : 1;
}

std::optional<int> PortInUse(const TestFields& t) {
  switch (KindOf(t.COMM_TYPE)) {
    case TestKind::kFolder: case TestKind::kDiskSpace: case TestKind::kEventLog: case TestKind::kFileExists:
    case TestKind::kServiceStatus: case TestKind::kPerformanceMonitor: case TestKind::kPing: case TestKind::kDhcp:
      return std::nullopt;
    case TestKind::kHttp:
      return HttpTestPort(t);
    case TestKind::kDnsTcp:
      return t.PORT > 0 ? t.PORT : kDnsPort;
    case TestKind::kDnsResolve:
      return kDnsPort;  // the resolver is always asked on the DNS port
    default:
      return t.PORT > 0 ? t.PORT : DefaultPortForKind(t.COMM_TYPE, t.USE_SSL);
  }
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
