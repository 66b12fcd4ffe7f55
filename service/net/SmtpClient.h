#pragma once

#include <string>

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/StreamSocket.h>

namespace orl {

// One SMTP dialogue over a connected socket (plain or TLS, see ConnectStream): the greeting, EHLO or
// HELO, AUTH LOGIN, single commands and the message content. It reports reply codes and texts and
// leaves the judging to the caller, so each caller keeps its own rules and failure texts. One thread
// uses an object at a time.
class SmtpClient {
 public:
  // Where an AUTH LOGIN exchange stopped: accepted, or the step whose reply was not the expected one
  // (334 for the mechanism and the user name, 235 for the password).
  enum class AuthStep { kAccepted, kMechanism, kUser, kPassword };

  // Takes over socket; every reply is awaited at most replyTimeoutMs. Never throws.
  SmtpClient(const Poco::Net::StreamSocket& socket, int replyTimeoutMs);
  // Says QUIT when the dialogue was opened with Open() and not closed with Close(); never throws.
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Reads the greeting, which must be a positive completion (2xx); throws Poco::Net::SMTPException
  // ("The mail service is unavailable") otherwise, or a Poco exception for a network failure. The
  // dialogue then counts as open: Close() and the destructor end it with QUIT.
  void Open();

  // Reads the greeting and returns its status (0 when the server closed without one); the reply text
  // goes to reply. The dialogue is not marked open. Throws a Poco exception for a network failure.
  int ReadGreeting(std::string& reply);

  // Sends one command line and returns the status of its reply (0 when the server closed), the reply
  // in reply. Throws a Poco exception for a network failure.
  int Command(const std::string& line, std::string& reply);

  // "EHLO host", and "HELO host" when the server does not answer EHLO with 250. Returns the status
  // of the last reply, whose text goes to reply; extended tells whether EHLO was accepted.
  // Throws a Poco exception for a network failure.
  int Hello(const std::string& host, std::string& reply, bool& extended);

  // AUTH LOGIN with user and password (each sent base64-encoded). Returns kAccepted, or the step that
  // got another reply than expected with that reply's status and text. Throws a Poco exception for a
  // network failure.
  AuthStep AuthLogin(const std::string& user, const std::string& password, int& status, std::string& reply);

  // Writes message as the content after an accepted DATA (dot-stuffed, closed by the "." line) and
  // returns the status of the server's reply. Throws a Poco exception for a network failure.
  int SendContent(const Poco::Net::MailMessage& message, std::string& reply);

  // Ends a dialogue opened with Open(): QUIT, its reply, and the socket closed. Throws a Poco
  // exception for a network failure (the destructor then tries once more).
  void Close();

  // Leaves the server: QUIT (with awaitReply its reply is read), then closes the socket. Failures are
  // ignored; for a dialogue that was not opened with Open().
  void Quit(bool awaitReply);

  // Closes the socket without a word; failures are ignored.
  void Disconnect();

  // Whether an EHLO reply offers the LOGIN mechanism ("250-AUTH PLAIN LOGIN" or the older
  // "250-AUTH=LOGIN", any letter case; the code may be missing in joined lines). Pure.
  static bool OffersAuthLogin(const std::string& ehloReply);

  // Base64 of text on one line (no line breaks). Pure.
  static std::string Base64(const std::string& text);

 private:
  // The library's session with its dialogue socket in reach.
  class Session : public Poco::Net::SMTPClientSession {
   public:
    explicit Session(const Poco::Net::StreamSocket& socket) : SMTPClientSession(socket) {}
    Poco::Net::DialogSocket& Dialog() { return socket(); }
  };

  Session session_;
};

}  // namespace orl
