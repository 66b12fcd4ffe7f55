/*
 * Gives code 0 when a connection to the address and port can be made within the connect time-out,
 * and code 1 with the failure's text when anything throws.
 */
#include "service/probes/NetworkProbes.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"

namespace orl {

ProbeResult TcpConnectProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    socket.close();  // nothing is sent or read
    return {0, std::nullopt};
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

}  // namespace orl
