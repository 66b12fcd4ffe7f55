/*
 * Runs one SMTP dialogue on top of Poco's client session. Commands and their replies pass through
 * Command, while the greeting, the message content and the final socket close use the session's
 * dialogue socket directly. The first call decides how the dialogue ends: after Open the session
 * knows it is open and ends with Close or the destructor, after ReadGreeting the caller ends it
 * with Quit or Disconnect.
 */
#include "service/net/SmtpClient.h"

#include <cctype>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/MailStream.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Timespan.h>

namespace orl {

SmtpClient::SmtpClient(const Poco::Net::StreamSocket& socket, int replyTimeoutMs) : session_(socket) {
  // Timespan counts microseconds. The value is widened before the multiplication, because an int
  // product would overflow from 2147484 ms on.
  session_.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(replyTimeoutMs) * 1000));
}

SmtpClient::~SmtpClient() = default;  // the session's own destructor says QUIT after Open()

void SmtpClient::Open() { session_.open(); }

int SmtpClient::ReadGreeting(std::string& reply) { return session_.Dialog().receiveStatusMessage(reply); }

int SmtpClient::Command(const std::string& line, std::string& reply) { return session_.sendCommand(line, reply); }

int SmtpClient::Hello(const std::string& host, std::string& reply, bool& extended) {
  const auto line = [&](const char* verb) { return host.empty() ? std::string(verb) : verb + (" " + host); };
  extended = true;
  const int status = Command(line("EHLO"), reply);
  if (status == 250) return status;
  extended = false;
  return Command(line("HELO"), reply);
}

SmtpClient::AuthStep SmtpClient::AuthLogin(const std::string& user, const std::string& password, int& status,
                                           std::string& reply) {
  // Each step overwrites status and reply, so on return they belong to the step that the result
  // names.
  status = Command("AUTH LOGIN", reply);
  if (status != 334) return AuthStep::kMechanism;
  status = Command(Base64(user), reply);
  if (status != 334) return AuthStep::kUser;
  status = Command(Base64(password), reply);
  if (status != 235) return AuthStep::kPassword;
  return AuthStep::kAccepted;
}

int SmtpClient::SendContent(const Poco::Net::MailMessage& message, std::string& reply) {
  Poco::Net::DialogSocket& dialog = session_.Dialog();
  {
    // Both streams must be finished before the reply is read: close() writes the end line into
    // socketStream, and flush() pushes what is still buffered to the socket. A server that never
    // saw the end line would not answer.
    Poco::Net::SocketOutputStream socketStream(dialog);
    Poco::Net::MailOutputStream mailStream(socketStream);
    message.write(mailStream);
    mailStream.close();  // the closing "." line
    socketStream.flush();
  }
  return dialog.receiveStatusMessage(reply);
}

void SmtpClient::Close() { session_.close(); }

void SmtpClient::Quit(bool awaitReply) {
  // A failed QUIT is swallowed here so that Disconnect below still closes the socket.
  try {
    if (awaitReply) {
      std::string reply;
      Command("QUIT", reply);
    } else {
      session_.Dialog().sendMessage("QUIT");
    }
  } catch (...) {
  }
  Disconnect();
}

void SmtpClient::Disconnect() {
  try {
    session_.Dialog().close();
  } catch (...) {
  }
}

bool SmtpClient::OffersAuthLogin(const std::string& ehloReply) {
  bool offered = false;
  std::istringstream lines(ehloReply);
  std::string line;
  while (std::getline(lines, line)) {
    std::string upper;
    for (char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto at = upper.find("AUTH");
    // AUTH may start at index 4 at most, right after a code and its separator, and needs a space
    // or '=' behind it. In "250-AUTH=LOGIN" it is found at 4, the '=' sits at 8 and the words
    // start at 9.
    if (at == std::string::npos || at > 4 || at + 5 > upper.size() || (upper[at + 4] != ' ' && upper[at + 4] != '='))
      continue;
    std::istringstream words(upper.substr(at + 5));
    std::string word;
    // Extraction splits at whitespace, which also drops the '\r' that getline leaves at the end of
    // a line.
    while (words >> word)
      if (word == "LOGIN") offered = true;
  }
  return offered;
}

std::string SmtpClient::Base64(const std::string& text) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Length 0 turns off the encoder's line breaks; a break inside the text would end the SMTP
  // command line early.
  encoder.rdbuf()->setLineLength(0);
  encoder << text;
  // Writes the last incomplete group with its padding; for "user" that is the final "cg==".
  encoder.close();
  return out.str();
}

}  // namespace orl
