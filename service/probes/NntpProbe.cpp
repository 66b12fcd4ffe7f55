/*
 * Runs one NNTP session and turns its outcome into a result code. The client connects, sends
 * "stat" when FAILCON is 1, and quits; failures arrive as exceptions. The catch block then uses
 * the error text to tell a refused log-in from an unreachable server.
 */
#include <Poco/String.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/NntpClient.h"
#include "service/probes/ProbeText.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {

ProbeResult NntpProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  // Under other FAILCON values a failed connection gives code 0, though its text is still
  // reported.
  const bool countsAsUnreachable = t.FAILCON == 0 || t.FAILCON == 1;
  try {
    NntpClient client;
    if (!Poco::trim(t.USERNAME).empty()) client.SetCredentials(t.USERNAME, t.PASSWORD);
    client.Connect(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs, env.replyTimeoutMs);
    ProbeResult result{0, std::nullopt};
    if (!client.Connected()) {
      result = {countsAsUnreachable ? 1 : 0, "Could not connect"};
    } else if (t.FAILCON == 1) {
      std::string reply;
      if (client.Command("stat", reply) == 480) result.code = 1;  // still not authorised
    }
    client.Quit();
    return result;
  } catch (const std::exception& e) {
    const std::string text = FailureText(e);
    // Matching lower-cased text lets "Password rejected" count as a refusal too.
    if (LowerText(text).find("pass") != std::string::npos || text == kNntpRefusedText) {
      // The server answered, so it can be contacted.
      if (t.FAILCON == 0) return {0, std::nullopt};
      return {1, text};
    }
    return {countsAsUnreachable ? 1 : 0, text};
  }
}

}  // namespace orl
