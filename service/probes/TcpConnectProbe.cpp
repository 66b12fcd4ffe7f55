#include "service/core/ErrorText.h"
#include "service/probes/NetworkProbes.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"

namespace orl {

ProbeResult TcpConnectTest(const TestFields& t, const Poco::Net::Context::Ptr& tls, const ProbeEnvironment& env) {
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    socket.close();  // nothing is sent or read
    return {0, std::nullopt};
  } catch (const std::exception& e) {
    return {1, ErrorWithSearchLink(FailureText(e))};
  }
}

}  // namespace orl
