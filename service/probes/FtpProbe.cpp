#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {
namespace {

// Password of an anonymous log-in: an address in e-mail form naming the maker.
constexpr const char* kAnonymousFtpPassword = "orbeline@yarsoftware.com";

// Reply of a server that refuses the user name or the password ("530 Login incorrect.").
constexpr int kLoginRefused = 530;

bool CountsAsUnreachable(int failcon) { return failcon == 0 || failcon == 1; }

// Sends one command and returns the status of its reply (0 when the server closed).
int Command(Poco::Net::DialogSocket& dialog, const std::string& command, const std::string& argument,
            std::string& reply) {
  if (argument.empty()) dialog.sendMessage(command);
  else dialog.sendMessage(command, argument);
  return dialog.receiveStatusMessage(reply);
}

}  // namespace

ProbeResult FtpProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  const bool anonymous = Poco::trim(t.USERNAME).empty();
  const std::string user = anonymous ? "anonymous" : t.USERNAME;
  const std::string password = anonymous ? kAnonymousFtpPassword : t.PASSWORD;
  bool refused = false;  // the server answered USER or PASS with 530: it refused the log-in
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    socket.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(env.replyTimeoutMs) * 1000));
    Poco::Net::DialogSocket dialog(socket);
    std::string reply;
    int status = dialog.receiveStatusMessage(reply);
    if (status / 100 != 2) throw Poco::Net::FTPException("Cannot login to server", reply, status);
    // The log-in is USER and PASS alone, judged by their replies; nothing else is asked of the server.
    status = Command(dialog, "USER", user, reply);
    if (status / 100 == 3) {
      status = Command(dialog, "PASS", password, reply);
      if (status / 100 != 2) {
        refused = status == kLoginRefused;
        throw Poco::Net::FTPException("Password rejected", reply, status);
      }
    } else if (status / 100 != 2) {
      refused = status == kLoginRefused;
      throw Poco::Net::FTPException("Cannot login to server", reply, status);
    }
    try {
      Command(dialog, "QUIT", "", reply);
    } catch (const std::exception&) {
    }
    return {0, std::nullopt};
  } catch (const std::exception& e) {
    const std::string text = FailureText(e);
    if (refused || text.find("cannot log in") != std::string::npos) {
      // A refused log-in proves that the site can be contacted.
      if (t.FAILCON == 0) return {0, std::nullopt};
      return {1, text};
    }
    return {CountsAsUnreachable(t.FAILCON) ? 1 : 0, text};
  }
}

}  // namespace orl
