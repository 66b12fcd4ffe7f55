#include "service/actions/MailAction.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include "common/Guid.h"
#include "common/Text.h"
#include "service/core/TSettings.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/net/SmtpClient.h"
#include "service/net/SslClientSetup.h"

namespace orl {
namespace {

// A failure of one attempt; what() is the text shown after "Mail action failed, error ".
class MailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MailServer {
  std::string host;
  int port = 25;
  bool useSsl = false;
  std::string username;
  std::string password;
};

struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;  // bare addresses for RCPT TO
};

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Header text on one line: line breaks and other control characters become blanks.
std::string OneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// One reply in a single line: the lines of a multi-line reply joined by blanks.
std::string ReplyText(const std::string& reply) {
  std::string out;
  for (char c : reply) out += (c == '\r' || c == '\n') ? ' ' : c;
  return Trim(out);
}

std::string LocalHostName() {
  try {
    const std::string name = Poco::Net::DNS::hostName();
    if (!name.empty()) return name;
  } catch (const Poco::Exception&) {
  }
  return "localhost";
}

// The address of one list item: the part between < and > when present, else the item itself.
std::string EnvelopeAddress(const std::string& item) {
  const auto open = item.find('<');
  const auto close = item.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return Trim(item.substr(open + 1, close - open - 1));
  return item;
}

Poco::Net::MailRecipient HeaderRecipient(const std::string& item) {
  const std::string address = EnvelopeAddress(item);
  const auto open = item.find('<');
  std::string realName = open == std::string::npos ? std::string() : Trim(item.substr(0, open));
  if (realName.size() >= 2 && realName.front() == '"' && realName.back() == '"')
    realName = realName.substr(1, realName.size() - 2);
  return Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, address,
                                  Poco::Net::MailMessage::encodeWord(realName));
}

// Expects one of the given reply codes; anything else (a closed connection included) is an error.
void Expect(int status, const std::string& reply, std::initializer_list<int> accepted) {
  for (int code : accepted)
    if (status == code) return;
  if (status == 0 && reply.empty()) throw MailError("Connection closed by the mail server");
  throw MailError(ReplyText(reply));
}

Poco::Net::StreamSocket Connect(const ActionEnvironment& env, const MailServer& server) {
  if (Trim(server.host).empty()) throw MailError("No mail server specified");
  if (server.port <= 0 || server.port > 65535) throw MailError("Invalid port " + std::to_string(server.port));
  Poco::Net::Context::Ptr context;
  if (server.useSsl)
    context = env.makeSslContext ? env.makeSslContext() : MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
  try {
    return ConnectStream(server.host, server.port, context, env.connectTimeoutMs);  // TLS: the handshake at once
  } catch (const Poco::Exception& e) {
    // Which server could not be reached belongs to the reason (there may be two).
    throw MailError(e.displayText() + " by " + Trim(server.host) + ":" + std::to_string(server.port));
  }
}

// One complete attempt through one server. Throws MailError, a POCO exception or a TLS error.
void SendThrough(const ActionEnvironment& env, const MailServer& server, const Poco::Net::MailMessage& message,
                 const Envelope& envelope) {
  SmtpClient smtp(Connect(env, server), env.mailReplyTimeoutMs);
  std::string reply;
  bool greeted = false;
  try {
    int status = smtp.ReadGreeting(reply);
    Expect(status, reply, {220});
    greeted = true;

    bool extended = false;
    status = smtp.Hello(LocalHostName(), reply, extended);
    Expect(status, reply, {250});
    const std::string ehloReply = extended ? reply : std::string();

    status = smtp.Command("RSET", reply);
    Expect(status, reply, {250});

    // Log in only when asked to and when the server offers the LOGIN mechanism.
    if (!server.username.empty() && extended && SmtpClient::OffersAuthLogin(ehloReply)) {
      const SmtpClient::AuthStep step = smtp.AuthLogin(server.username, server.password, status, reply);
      if (step != SmtpClient::AuthStep::kAccepted)
        Expect(status, reply, {step == SmtpClient::AuthStep::kPassword ? 235 : 334});
    }

    status = smtp.Command("MAIL FROM:<" + envelope.sender + ">", reply);
    Expect(status, reply, {250});
    for (const auto& to : envelope.recipients) {
      status = smtp.Command("RCPT TO:<" + to + ">", reply);
      Expect(status, reply, {250, 251});
    }
    status = smtp.Command("DATA", reply);
    Expect(status, reply, {354});
    status = smtp.SendContent(message, reply);
    Expect(status, reply, {250});
  } catch (...) {
    // Leave the server politely where it still listens; the failure itself is what counts.
    if (greeted) smtp.Quit(false);
    else smtp.Disconnect();
    throw;
  }
  smtp.Quit(true);
}

// One attempt; "" when the server accepted the message, else the failure text.
std::string Attempt(const ActionEnvironment& env, const MailServer& server, const Poco::Net::MailMessage& message,
                    const Envelope& envelope) {
  try {
    SendThrough(env, server, message, envelope);
    return {};
  } catch (...) {
    const std::string text = FailureText(std::current_exception());
    return text.empty() ? "unknown error" : text;
  }
}

}  // namespace

int SendMailAction(const ActionEnvironment& env, std::string* lastMessage, const std::string& recipients,
                   const TSettings& settings, const std::string& body, const std::string& subject) {
  static const std::string kFailed = "Mail action failed, error ";
  auto fail = [&](const std::string& text) {
    if (lastMessage) *lastMessage = kFailed + text;
    return 1;
  };
  try {
    Envelope envelope;
    envelope.sender = Trim(settings.SMTPEmailAddress);
    if (HasControl(envelope.sender)) return fail("Invalid sender address");
    Poco::Net::MailMessage message;
    std::size_t start = 0;
    while (start <= recipients.size()) {
      const std::size_t comma = recipients.find(',', start);
      const std::string item =
          Trim(recipients.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!item.empty()) {
        const std::string address = EnvelopeAddress(item);
        if (address.empty() || HasControl(item)) return fail("Invalid recipient address: " + OneLine(item));
        envelope.recipients.push_back(address);
        message.addRecipient(HeaderRecipient(item));
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (envelope.recipients.empty()) return fail("No recipient address given");

    const std::string host = LocalHostName();
    message.setSender(envelope.sender);
    message.setSubject(Poco::Net::MailMessage::encodeWord(OneLine(subject)));
    message.setDate(Poco::Timestamp());
    std::string guid = NewGuid();
    if (guid.size() > 2) guid = guid.substr(1, guid.size() - 2);
    message.set("Message-ID", "<" + guid + "@" + host + ">");
    message.set("MIME-Version", "1.0");
    message.setContentType("text/plain; charset=UTF-8");
    message.setContent(body, Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);

    MailServer primary{settings.SMTPServer, settings.SMTPPort, settings.UseSSL, settings.SMTPUsername,
                       settings.SMTPPassword};
    std::string error = Attempt(env, primary, message, envelope);
    if (error.empty()) return 0;
    fail(error);
    if (settings.SMTPServer2.empty()) return 1;

    // The failover server sends the same message with the primary's sender address. Its own result
    // is the result of the action; the last message keeps the primary's failure when it succeeds.
    MailServer failover{settings.SMTPServer2, settings.SMTPPort2, settings.UseSSL2, settings.SMTPUsername2,
                        settings.SMTPPassword2};
    error = Attempt(env, failover, message, envelope);
    if (error.empty()) return 0;
    return fail(error);
  } catch (const Poco::Exception& e) {
    return fail(e.displayText());
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

}  // namespace orl
