/*
 * Carries a test from its record to a probe and back. RunTest marks the record as running, copies
 * its fields, lets Dispatch choose the probe through TestKindTable, and writes the outcome back in
 * one update. A RunDeadline spans the dispatch and overrides the probe's verdict when time runs
 * out. The port functions read the same table, so they follow the kind's row as well.
 */
#include "service/probes/ProbeRunner.h"

#include <chrono>

#include "common/SystemClock.h"
#include "common/TestKindTable.h"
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

// Every probe has this shape; the runner writes what it returns into the record.
using Probe = ProbeResult (*)(const ProbeRequest& request, const ProbeEnvironment& env);

// The function of a probe, or null for kinds that cannot run here.
Probe ProbeFunction(KindProbe probe) {
  switch (probe) {
    case KindProbe::kDiskSpace: return DiskSpaceProbe;
    case KindProbe::kFtp: return FtpProbe;
    case KindProbe::kHttp: return HttpProbe;
    case KindProbe::kService: return ServiceProbe;
    case KindProbe::kPing: return PingProbe;
    case KindProbe::kPop3: return Pop3Probe;
    case KindProbe::kSmtp: return SmtpProbe;
    case KindProbe::kTelnet: return TelnetProbe;
    case KindProbe::kNntp: return NntpProbe;
    case KindProbe::kTcpConnect: return TcpConnectProbe;
    case KindProbe::kUdpDatagram: return UdpProbe;
    case KindProbe::kDnsServer: return DnsServerProbe;
    case KindProbe::kDnsResolve: return DnsResolveProbe;
    case KindProbe::kNone: break;
  }
  return nullptr;
}

ProbeResult Dispatch(const TestFields& t, const ProbeEnvironment& env, int sequence) {
  const TestKindInfo* kind = TestKindTable::Find(t.COMM_TYPE);
  const Probe probe = kind ? ProbeFunction(kind->probe) : nullptr;
  // Without a detail text here, RunTest ends up replacing the running text by "none.".
  if (!probe) return {1, std::nullopt};
  // The request refers to the fields without copying them, so t must outlive the probe call;
  // RunTest's local copy does.
  ProbeRequest request{t, nullptr, sequence};
  if (t.USE_SSL && kind->tlsContext) {
    try {
      request.tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
    } catch (const SslSetupError& e) {
      // A context that cannot be built fails the test before a connection is tried.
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
  // The probe works on this copy, so later changes to the record do not affect a run in progress.
  const TestFields fields = test.Get();
  ProbeResult result;
  {
    // The inner scope ends the deadline, joining its thread, before the record is updated.
    RunDeadline deadline{std::chrono::milliseconds(env.runDeadlineMs)};
    try {
      result = Dispatch(fields, env, sequence);
    } catch (const std::exception& e) {
      result = {1, FailureText(e)};
    }
    // Whatever the kind made of its connections being cut, a run that ran out of time failed.
    if (deadline.Expired()) {
      // This replaces even a pass, since a probe may turn a cut connection into code 0 under some
      // FAILCON values.
      result.code = 1;
      result.detail = deadline.Text();
    }
  }
  if (result.certificate) result.certificate->CHECKED = ProbeClock(env).Now();
  test.Update([&](TestFields& f) {
    if (result.value) f.RESULT_VALUE = *result.value;
    if (result.certificate) f.CERTIFICATE = *result.certificate;
    if (result.detail) f.LAST_ERROR = *result.detail;
    // Must follow the detail assignment: the running text still being there shows that the probe
    // gave no text of its own.
    if (f.LAST_ERROR == kRunningText) f.LAST_ERROR = kNoneText;
  });
  return result.code == 0 ? 0 : 1;
}

std::optional<int> PortInUse(const TestFields& t) {
  const TestKindInfo* kind = TestKindTable::Find(t.COMM_TYPE);
  if (!kind) return std::nullopt;
  switch (kind->portInUse) {
    case PortInUseRule::kNone: return std::nullopt;
    case PortInUseRule::kFromUrl: return HttpTestPort(t);
    case PortInUseRule::kDnsPortAlways: return kDnsPort;  // the resolver is always asked on the DNS port
    case PortInUseRule::kStoredOrDefault: break;
  }
  // A POP3 test with PORT 0 and USE_SSL set gives 995, while a stored port above 0 wins over the
  // table.
  return t.PORT > 0 ? t.PORT : DefaultPortForKind(t.COMM_TYPE, t.USE_SSL);
}

int DefaultPortForKind(int kind, bool useSsl) {
  const TestKindInfo* row = TestKindTable::Find(kind);
  if (!row) return 0;
  return useSsl ? row->defaultTlsPort : row->defaultPort;
}

}  // namespace orl
