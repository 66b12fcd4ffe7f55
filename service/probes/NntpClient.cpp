/*
 * Holds a command and reply dialogue with a news server over one socket. Connect must come first
 * and judges the greeting; Command then sends a line through Exchange, which reads the answer with
 * ReadReply, and logs in through Authenticate when the server demands it. They share open_: while
 * it is false, Exchange throws and Quit does nothing.
 */
#include "service/probes/NntpClient.h"

#include <cctype>

#include "service/net/DeadlineSockets.h"

namespace orl {

NntpClient::~NntpClient() { Quit(); }

void NntpClient::SetCredentials(const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
}

void NntpClient::Connect(const std::string& host, int port, const Poco::Net::Context::Ptr& tls, int connectTimeoutMs,
                         int replyTimeoutMs) {
  Quit();
  socket_ = Poco::Net::DialogSocket(ConnectStream(host, port, tls, connectTimeoutMs));
  socket_.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(replyTimeoutMs) * 1000));
  // Set before the greeting is judged, since Quit closes the socket only while this is true.
  open_ = true;
  std::string greeting;
  const int code = ReadReply(greeting);
  if (code == 200 || code == 201 || code == 400) return;
  Quit();
  if (code == 502) throw NntpError(kNntpRefusedText);
  throw NntpError("Unexpected NNTP greeting: " + greeting);
}

int NntpClient::Command(const std::string& command, std::string& reply) {
  int code = Exchange(command, reply);
  // Runs at most once: a second 480 goes back to the caller, and Authenticate uses Exchange, so it
  // cannot recurse.
  if ((code == 480 || code == 450) && !user_.empty()) {
    Authenticate();
    code = Exchange(command, reply);
  }
  return code;
}

void NntpClient::Quit() {
  if (!open_) return;
  open_ = false;
  try {
    socket_.sendMessage("QUIT");
    std::string bye;
    socket_.receiveMessage(bye);
  } catch (const std::exception&) {
  }
  // A separate try, so the socket is closed even when sending QUIT or reading its answer failed.
  try {
    socket_.close();
  } catch (const std::exception&) {
  }
}

int NntpClient::Exchange(const std::string& line, std::string& reply) {
  if (!open_) throw NntpError("Not connected to the NNTP server.");
  socket_.sendMessage(line);
  return ReadReply(reply);
}

int NntpClient::ReadReply(std::string& reply) {
  reply.clear();
  if (!socket_.receiveMessage(reply)) {
    open_ = false;
    throw NntpError("Connection closed by the NNTP server.");
  }
  // With three digits ensured, the conversion below cannot throw: "200 ready" gives 200.
  if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0])) ||
      !std::isdigit(static_cast<unsigned char>(reply[1])) || !std::isdigit(static_cast<unsigned char>(reply[2]))) {
    throw NntpError("Invalid NNTP reply: " + reply);
  }
  return std::stoi(reply.substr(0, 3));
}

void NntpClient::Authenticate() {
  std::string reply;
  int code = Exchange("AUTHINFO USER " + user_, reply);
  if (code == 281) return;  // no password needed
  if (code != 381) throw NntpError("AUTHINFO USER rejected: " + reply);
  code = Exchange("AUTHINFO PASS " + password_, reply);
  if (code != 281) throw NntpError("AUTHINFO PASS rejected: " + reply);
}

}  // namespace orl
