#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include "service/core/ErrorText.h"
#include "service/probes/ProbeSockets.h"
#include "service/probes/ProtocolTests.h"

namespace orl {
namespace {

// Password of an anonymous log-in: an address in e-mail form naming the maker.
constexpr const char* kAnonymousFtpPassword = "orbeline@yarsoftware.com";

bool CountsAsUnreachable(int failcon) { return failcon == 0 || failcon == 1; }

}  // namespace

ProbeResult FtpTest(const TestFields& t, const Poco::Net::Context::Ptr& tls, const ProbeEnvironment& env) {
  const bool anonymous = Poco::trim(t.USERNAME).empty();
  const std::string user = anonymous ? "anonymous" : t.USERNAME;
  const std::string password = anonymous ? kAnonymousFtpPassword : t.PASSWORD;
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    socket.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(env.replyTimeoutMs) * 1000));
    // The greeting is read here: a session whose constructor fails on it would leak its socket.
    {
      Poco::Net::DialogSocket dialog(socket);
      std::string greeting;
      const int status = dialog.receiveStatusMessage(greeting);
      if (status / 100 != 2) throw Poco::Net::FTPException("Cannot login to server", greeting, status);
    }
    Poco::Net::FTPClientSession ftp(socket, false);
    ftp.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(env.replyTimeoutMs) * 1000));
    ftp.login(user, password);
    ProbeResult result{0, std::nullopt};
    if (!ftp.isOpen() || !ftp.isLoggedIn()) result = {CountsAsUnreachable(t.FAILCON) ? 1 : 0, "Could not connect"};
    try {
      ftp.close();  // QUIT
    } catch (const std::exception&) {
    }
    return result;
  } catch (const std::exception& e) {
    const std::string text = ErrorTextOf(e);
    if (text.find("cannot log in") != std::string::npos) {
      // A refused log-in proves that the site can be contacted.
      if (t.FAILCON == 0) return {0, std::nullopt};
      return {1, ErrorWithSearchLink(text)};
    }
    return {CountsAsUnreachable(t.FAILCON) ? 1 : 0, ErrorWithSearchLink(text)};
  }
}

}  // namespace orl
