#include "service/core/ErrorText.h"
#include "service/probes/NetworkProbes.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"

namespace orl {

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
      if (reply.bytes > 0) return {0, std::nullopt};
      return {1, "Ping timeout."};
    case 3:
      return {1, "The address specified is not available."};
    case 11:
      return {1, "Time-To-Live exceeded for an ICMP response."};
    default:
      return {1, ErrorWithSearchLink("Unexpected ICMP reply of type " + std::to_string(reply.icmpType) + ".")};
  }
}

ProbeResult PingTry(const TestFields& t, IcmpEcho& icmp, std::uint16_t sequence) {
  try {
    return ClassifyPingReply(icmp.Echo(t.ADDRESS, sequence, "test", t.PING_TIMEOUT));
  } catch (const std::exception& e) {
    return {1, ErrorWithSearchLink(FailureText(e))};
  }
}

}  // namespace orl
