#pragma once

#include <stdexcept>
#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/DialogSocket.h>

namespace orl {

// A failure of the NNTP dialogue; what() is the text to show.
class NntpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the client raises when the greeting is 502.
inline constexpr const char* kNntpRefusedText = "Connection explicitly refused by NNTP server.";

// A small NNTP client for checking a news server: greeting, commands with single-line replies and
// AUTHINFO USER/PASS when the server asks for authorisation. Used by one thread at a time.
class NntpClient {
 public:
  NntpClient() = default;
  ~NntpClient();
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // Credentials for answering an authorisation request (reply 480 or 450); empty user: none.
  void SetCredentials(const std::string& user, const std::string& password);
  // Connects (TLS first when given a context) and reads the greeting: 200, 201 and 400 are accepted,
  // 502 throws NntpError(kNntpRefusedText), anything else NntpError with the reply. Throws
  // Poco::Exception for network failures; replyTimeoutMs limits each wait for a reply.
  void Connect(const std::string& host, int port, const Poco::Net::Context::Ptr& tls, int connectTimeoutMs,
               int replyTimeoutMs);
  bool Connected() const { return open_; }
  // Sends a command and returns the final reply code (the reply line goes to reply). A reply of 480
  // or 450 with credentials set is answered by logging in and sending the command once more. Throws
  // NntpError when the log-in is refused or the reply is not NNTP, Poco::Exception on network failures.
  int Command(const std::string& command, std::string& reply);
  // Sends QUIT and closes; never throws.
  void Quit();

 private:
  int Exchange(const std::string& line, std::string& reply);
  int ReadReply(std::string& reply);
  void Authenticate();

  Poco::Net::DialogSocket socket_;
  bool open_ = false;
  std::string user_;
  std::string password_;
};

}  // namespace orl
