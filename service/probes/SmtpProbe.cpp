/*
 * Walks through an SMTP session up to the log-in and passes if each step gets the expected reply.
 * Expect turns a wrong status into an exception, so refusals and connection failures end in the
 * same catch block with code 1. FAILCON is not consulted.
 */
#include <Poco/Environment.h>
#include <Poco/Net/NetException.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/net/SmtpClient.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {
namespace {

// The exception carries the server's reply and status along with the message.
void Expect(int status, int wanted, const char* message, const std::string& response) {
  if (status != wanted) throw Poco::Net::SMTPException(message, response, status);
}

}  // namespace

ProbeResult SmtpProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  try {
    SmtpClient smtp(ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs), env.replyTimeoutMs);
    smtp.Open();  // the greeting must be a positive completion
    std::string response;
    bool extended = false;
    Expect(smtp.Hello(Poco::Environment::nodeName(), response, extended), 250, "Login failed", response);
    if (t.USE_AUTHENTICATION) {
      int status = 0;
      // The returned step selects the status to compare: a 535 at the password step is not 235, so
      // it throws.
      switch (smtp.AuthLogin(t.USERNAME, t.PASSWORD, status, response)) {
        case SmtpClient::AuthStep::kAccepted: break;
        case SmtpClient::AuthStep::kMechanism: Expect(status, 334, "Cannot authenticate using LOGIN", response); break;
        case SmtpClient::AuthStep::kUser: Expect(status, 334, "Login using LOGIN failed", response); break;
        case SmtpClient::AuthStep::kPassword: Expect(status, 235, "Login using LOGIN failed", response); break;
      }
    }
    // By now the checks have passed, so an error while quitting must not change the result.
    try {
      smtp.Close();  // QUIT
    } catch (const std::exception&) {
    }
    return {0, std::nullopt};
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

}  // namespace orl
