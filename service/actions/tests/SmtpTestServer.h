#pragma once

#include <atomic>
#include <chrono>
#include <cctype>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

namespace orl::testing {

// How the scriptable mail server answers.
struct SmtpScript {
  std::string greeting = "220 mail.test ESMTP ready";
  bool refuseEhlo = false;  // EHLO gets 502, so the client must fall back to HELO
  std::vector<std::string> ehloLines = {"250-mail.test", "250-AUTH PLAIN LOGIN", "250 8BITMIME"};
  std::string user;  // expected log-in; a different one gets 535
  std::string password;
  std::string mailFromReply = "250 2.1.0 Ok";
  std::string rcptReply = "250 2.1.5 Ok";
  std::string dataEndReply = "250 2.0.0 Ok: queued";
  std::string dropAfter;  // the command (first word, upper case) after which the server hangs up silently
  bool stall = false;     // accept, then say nothing at all
};

// A mail server on 127.0.0.1 that follows a script and records every line it receives (commands,
// log-in lines and message lines, in order, over all connections). Implicit TLS when given a context.
class SmtpTestServer {
 public:
  explicit SmtpTestServer(SmtpScript script, Poco::Net::Context::Ptr tls = nullptr) : script_(std::move(script)) {
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    if (tls)
      listener_ = Poco::Net::SecureServerSocket(address, 16, tls);
    else
      listener_ = Poco::Net::ServerSocket(address);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpTestServer() {
    stop_ = true;
    thread_.join();
  }

  int Port() const { return listener_.address().port(); }
  std::vector<std::string> Lines() const {
    std::lock_guard g(mu_);
    return lines_;
  }
  // The message of the last DATA command, lines joined by CR LF, dots unstuffed.
  std::string Message() const {
    std::lock_guard g(mu_);
    return message_;
  }
  int Connections() const { return connections_; }
  // Whether a line starting with prefix was received.
  bool Received(const std::string& prefix) const {
    for (const auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void Record(const std::string& line) {
    std::lock_guard g(mu_);
    lines_.push_back(line);
  }

  void Serve() {
    while (!stop_) {
      if (!listener_.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) continue;
      try {
        Poco::Net::StreamSocket s = listener_.acceptConnection();
        ++connections_;
        Talk(s);
      } catch (...) {
        // A failed handshake or a client that went away: wait for the next one.
      }
    }
  }

  void Talk(Poco::Net::StreamSocket& s) {
    if (script_.stall) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    Poco::Net::DialogSocket ds(s);
    ds.setReceiveTimeout(Poco::Timespan(5, 0));
    ds.sendMessage(script_.greeting);
    std::string line;
    while (ds.receiveMessage(line)) {
      Record(line);
      std::string cmd = line.substr(0, line.find(' '));
      for (char& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!script_.dropAfter.empty() && cmd == script_.dropAfter) {
        ds.close();
        return;
      }
      if (cmd == "EHLO") {
        if (script_.refuseEhlo) {
          ds.sendMessage("502 5.5.2 Error: command not recognized");
        } else {
          for (const auto& l : script_.ehloLines) ds.sendMessage(l);
        }
      } else if (cmd == "HELO" || cmd == "RSET" || cmd == "NOOP") {
        ds.sendMessage("250 Ok");
      } else if (cmd == "AUTH") {
        std::string user, password;
        ds.sendMessage("334 VXNlcm5hbWU6");
        if (!ds.receiveMessage(user)) return;
        Record(user);
        ds.sendMessage("334 UGFzc3dvcmQ6");
        if (!ds.receiveMessage(password)) return;
        Record(password);
        ds.sendMessage(user == Base64(script_.user) && password == Base64(script_.password)
                           ? "235 2.7.0 Authentication successful"
                           : "535 5.7.8 Error: authentication failed");
      } else if (cmd == "MAIL") {
        ds.sendMessage(script_.mailFromReply);
      } else if (cmd == "RCPT") {
        ds.sendMessage(script_.rcptReply);
      } else if (cmd == "DATA") {
        ds.sendMessage("354 End data with <CR><LF>.<CR><LF>");
        std::string message;
        while (ds.receiveMessage(line)) {
          Record(line);
          if (line == ".") break;
          if (line.rfind("..", 0) == 0) line.erase(0, 1);
          message += line + "\r\n";
        }
        {
          std::lock_guard g(mu_);
          message_ = message;
        }
        ds.sendMessage(script_.dataEndReply);
      } else if (cmd == "QUIT") {
        ds.sendMessage("221 2.0.0 Bye");
        return;
      } else {
        ds.sendMessage("500 5.5.2 Error: command not recognized");
      }
    }
  }

  static std::string Base64(const std::string& s) {
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.rdbuf()->setLineLength(0);
    enc << s;
    enc.close();
    return out.str();
  }

  SmtpScript script_;
  Poco::Net::ServerSocket listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::string message_;
};

}  // namespace orl::testing
