/*
 * Pings an address up to three times and reports the last try's code. PingProbe picks the echo
 * source and one sequence number, PingTry sends a single echo, and ClassifyPingReply turns the
 * reply into a code and text. An exception inside a try becomes a failed try, so the loop still
 * goes on to the next.
 */
#include <atomic>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/NetworkProbes.h"
#include "service/probes/SystemIcmpEcho.h"

namespace orl {
namespace {

constexpr int kPingTries = 3;

// Echo sequence number of a ping: the caller's number, or a number of our own when that is 0.
std::uint16_t PingSequence(int sequence) {
  // Keeps the lower 16 bits: 65536 becomes 0 and so takes a number from the counter.
  auto seq = static_cast<std::uint16_t>(sequence & 0xFFFF);
  if (seq != 0) return seq;
  static std::atomic<std::uint16_t> counter{0};
  // When the counter wraps, 65535 + 1 is cast to 0, and a second pass yields 1.
  do seq = static_cast<std::uint16_t>(counter.fetch_add(1) + 1);
  while (seq == 0);
  return seq;
}

}  // namespace

ProbeResult ClassifyPingReply(const IcmpReply& reply) {
  switch (reply.status) {
    case IcmpReply::Status::kError:
      return {1, "Ping error."};
    case IcmpReply::Status::kTimeout:
      return {1, "Ping timeout."};
    case IcmpReply::Status::kReply:
      break;
  }
  switch (reply.icmpType) {
    case 0:
      // An echo reply without data is reported as a time-out.
      if (reply.bytes > 0) return {0, std::nullopt};
      return {1, "Ping timeout."};
    case 3:
      return {1, "The address specified is not available."};
    case 11:
      return {1, "Time-To-Live exceeded for an ICMP response."};
    default:
      return {1, "Unexpected ICMP reply of type " + std::to_string(reply.icmpType) + "."};
  }
}

ProbeResult PingTry(const TestFields& t, IcmpEcho& icmp, std::uint16_t sequence) {
  try {
    return ClassifyPingReply(icmp.Echo(t.ADDRESS, sequence, "test", t.PING_TIMEOUT));
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

ProbeResult PingProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  SystemIcmpEcho system;
  IcmpEcho& icmp = env.icmp ? *env.icmp : system;
  const std::uint16_t seq = PingSequence(request.sequence);
  std::string detail;  // a failing try writes its text, a passing one writes none
  ProbeResult last;
  for (int attempt = 0; attempt < kPingTries; ++attempt) {
    last = PingTry(request.fields, icmp, seq);
    // Text from an earlier failure survives a later success: a time-out followed by a reply gives
    // code 0 with "Ping timeout.".
    if (last.detail) detail = *last.detail;
    if (last.code == 0) break;
  }
  return {last.code, detail.empty() ? std::nullopt : std::optional<std::string>(detail)};
}

}  // namespace orl
