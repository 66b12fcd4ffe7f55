/*
 * Sends one small datagram and gives code 0 when any datagram comes back before the deadline;
 * silence or an exception gives code 1 with a text saying why.
 */
#include "service/probes/NetworkProbes.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"

#include <Poco/Net/SocketAddress.h>

namespace orl {

ProbeResult UdpProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  try {
    // Checked before the cast to 16 bits, which would turn 65536 into port 0. The exception ends
    // up as this probe's failure text.
    if (t.PORT < 0 || t.PORT > 65535) throw Poco::InvalidArgumentException("Invalid port", std::to_string(t.PORT));
    const Poco::Net::SocketAddress target(t.ADDRESS, static_cast<Poco::UInt16>(t.PORT));
    Poco::Net::DatagramSocket socket(target.family());
    socket.connect(target);  // so that an unreachable port is reported for this exchange
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(env.udpReplyTimeoutMs);
    socket.sendBytes("yar", 3);
    std::string reply;
    if (!ReceiveDatagram(socket, reply, deadline)) return {1, NoReplyText(env.udpReplyTimeoutMs)};
    return {0, std::nullopt};  // the reply's content is not looked at
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

}  // namespace orl
