#pragma once

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/StreamSocket.h>

namespace orl {

// A small Telnet client: connects (over TLS when given a context), refuses every option the server
// offers or asks for (DO x -> WONT x, WILL x -> DONT x) and notices when the server closes. Used by
// one thread at a time.
class TelnetClient {
 public:
  TelnetClient() = default;
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Connects to host:port within timeoutMs and answers the negotiation the server has already sent.
  // Throws Poco::Exception when the connection cannot be made.
  void Connect(const std::string& host, int port, const Poco::Net::Context::Ptr& tls, int timeoutMs);
  // Whether the connection is open and the server has not closed it (checks what has arrived by now,
  // answering negotiation on the way; never waits). Never throws.
  bool Connected();
  // Closes the connection; no effect when none is open. Never throws.
  void Disconnect();
  // Bytes of an incomplete command sequence kept for the next read (at most a few kilobytes: an
  // unterminated sub-negotiation is dropped beyond that).
  std::size_t Buffered() const { return pending_.size(); }

 private:
  // Reads what is available now and answers option requests; false when the server closed.
  bool Pump();

  Poco::Net::StreamSocket socket_;
  bool open_ = false;
  std::string pending_;  // an incomplete command sequence carried over to the next read
};

}  // namespace orl
