#include "service/actions/MailAction.h"

#include <cctype>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/MailStream.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include "common/Guid.h"
#include "common/Text.h"
#include "service/core/TSettings.h"
#include "service/probes/SslClientSetup.h"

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

// The SMTP client session with its dialogue socket in reach, so that each command and reply of the
// exchange can be checked against exactly the reply it expects.
class SmtpSession : public Poco::Net::SMTPClientSession {
 public:
  explicit SmtpSession(const Poco::Net::StreamSocket& socket) : SMTPClientSession(socket) {}
  Poco::Net::DialogSocket& Dialog() { return socket(); }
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

std::string Base64(const std::string& s) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  enc.rdbuf()->setLineLength(0);
  enc << s;
  enc.close();
  return out.str();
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
  const Poco::Net::SocketAddress address(server.host, static_cast<Poco::UInt16>(server.port));
  const Poco::Timespan timeout(static_cast<long>(env.connectTimeoutMs) * 1000);
  if (server.useSsl) {
    Poco::Net::Context::Ptr context =
        env.makeSslContext ? env.makeSslContext() : MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
    Poco::Net::SecureStreamSocket socket(context);
    socket.setPeerHostName(server.host);
    socket.connect(address, timeout);  // the handshake follows the connect at once
    return socket;
  }
  Poco::Net::StreamSocket socket;
  socket.connect(address, timeout);
  return socket;
}

// One complete attempt through one server. Throws MailError, a POCO exception or a TLS error.
void SendThrough(const ActionEnvironment& env, const MailServer& server, const Poco::Net::MailMessage& message,
                 const Envelope& envelope) {
  SmtpSession session(Connect(env, server));
  session.setTimeout(Poco::Timespan(static_cast<long>(env.mailReplyTimeoutMs) * 1000));
  Poco::Net::DialogSocket& dialog = session.Dialog();
  std::string reply;
  bool greeted = false;
  try {
    int status = dialog.receiveStatusMessage(reply);
    Expect(status, reply, {220});
    greeted = true;

    const std::string me = LocalHostName();
    std::string ehloReply;
    bool extended = true;
    status = session.sendCommand("EHLO " + me, ehloReply);
    if (status != 250) {
      extended = false;
      status = session.sendCommand("HELO " + me, reply);
      Expect(status, reply, {250});
    }

    status = session.sendCommand("RSET", reply);
    Expect(status, reply, {250});

    // Log in only when asked to and when the server offers the LOGIN mechanism.
    if (!server.username.empty() && extended) {
      bool offered = false;
      std::istringstream lines(ehloReply);
      std::string line;
      while (std::getline(lines, line)) {
        std::string upper;
        for (char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "250-AUTH PLAIN LOGIN" or the older "250-AUTH=LOGIN"; the code may be missing in joined lines.
        const auto at = upper.find("AUTH");
        if (at == std::string::npos || at > 4 || at + 5 > upper.size() || (upper[at + 4] != ' ' && upper[at + 4] != '='))
          continue;
        std::istringstream words(upper.substr(at + 5));
        std::string word;
        while (words >> word)
          if (word == "LOGIN") offered = true;
      }
      if (offered) {
        status = session.sendCommand("AUTH LOGIN", reply);
        Expect(status, reply, {334});
        status = session.sendCommand(Base64(server.username), reply);
        Expect(status, reply, {334});
        status = session.sendCommand(Base64(server.password), reply);
        Expect(status, reply, {235});
      }
    }

    status = session.sendCommand("MAIL FROM:<" + envelope.sender + ">", reply);
    Expect(status, reply, {250});
    for (const auto& to : envelope.recipients) {
      status = session.sendCommand("RCPT TO:<" + to + ">", reply);
      Expect(status, reply, {250, 251});
    }
    status = session.sendCommand("DATA", reply);
    Expect(status, reply, {354});
    {
      Poco::Net::SocketOutputStream socketStream(dialog);
      Poco::Net::MailOutputStream mailStream(socketStream);
      message.write(mailStream);
      mailStream.close();  // the closing "." line
      socketStream.flush();
    }
    status = dialog.receiveStatusMessage(reply);
    Expect(status, reply, {250});
  } catch (...) {
    // Leave the server politely where it still listens; the failure itself is what counts.
    if (greeted) {
      try {
        dialog.sendMessage("QUIT");
      } catch (...) {
      }
    }
    try {
      dialog.close();
    } catch (...) {
    }
    throw;
  }
  try {
    session.sendCommand("QUIT", reply);
  } catch (...) {
  }
  try {
    dialog.close();
  } catch (...) {
  }
}

// The text of any failure of one attempt.
std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MailError& e) {
    return e.what();
  } catch (const Poco::Exception& e) {
    return e.displayText();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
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
