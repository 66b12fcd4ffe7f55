#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Environment.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SMTPClientSession.h>

#include "service/core/ErrorText.h"
#include "service/probes/ProbeSockets.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {
namespace {

std::string Base64(const std::string& text) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << text;
  encoder.close();
  return out.str();
}

void Expect(int status, int wanted, const char* message, const std::string& response) {
  if (status != wanted) throw Poco::Net::SMTPException(message, response, status);
}

}  // namespace

ProbeResult SmtpTest(const TestFields& t, const Poco::Net::Context::Ptr& tls, const ProbeEnvironment& env) {
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    Poco::Net::SMTPClientSession smtp(socket);
    smtp.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(env.replyTimeoutMs) * 1000));
    smtp.open();  // the greeting must be 220
    std::string response;
    const std::string host = Poco::Environment::nodeName();
    int status = smtp.sendCommand("EHLO", host, response);
    if (status != 250) {
      status = smtp.sendCommand("HELO", host, response);
      Expect(status, 250, "Login failed", response);
    }
    if (t.USE_AUTHENTICATION) {
      Expect(smtp.sendCommand("AUTH LOGIN", response), 334, "Cannot authenticate using LOGIN", response);
      Expect(smtp.sendCommand(Base64(t.USERNAME), response), 334, "Login using LOGIN failed", response);
      Expect(smtp.sendCommand(Base64(t.PASSWORD), response), 235, "Login using LOGIN failed", response);
    }
    try {
      smtp.close();  // QUIT
    } catch (const std::exception&) {
    }
    return {0, std::nullopt};
  } catch (const std::exception& e) {
    return {1, ErrorWithSearchLink(ErrorTextOf(e))};
  }
}

}  // namespace orl
