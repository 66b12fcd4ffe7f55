/*
 * Gives code 0 when the server still holds the connection after the first negotiation; one that
 * hangs up at once gives code 1 without text, an exception code 1 with its text.
 */
#include "service/probes/NetworkProbes.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/TelnetClient.h"

namespace orl {

ProbeResult TelnetProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  try {
    TelnetClient client;
    client.Connect(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    const bool connected = client.Connected();
    client.Disconnect();
    return {connected ? 0 : 1, std::nullopt};
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

}  // namespace orl
