#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace orl::testing {

// One accepted connection of a ScriptServer, as the handler sees it.
class ScriptConnection {
 public:
  ScriptConnection(Poco::Net::StreamSocket socket, std::function<void(const std::string&)> record);
  // Reads one line (CR LF or LF stripped) and records it; false when the peer closed or went silent.
  bool ReadLine(std::string& line);
  // Reads exactly n bytes (not recorded); fewer when the peer closed or went silent.
  std::string ReadBytes(std::size_t n);
  void Send(const std::string& data);
  // Sends data; false when the peer is gone (for handlers that stream until the client stops).
  bool TrySend(const std::string& data);
  void SendLine(const std::string& line) { Send(line + "\r\n"); }
  // Keeps the connection open without answering until the peer closes it or ms pass.
  void Stall(int ms);
  void Close();

 private:
  bool Fill();
  Poco::Net::StreamSocket socket_;
  std::function<void(const std::string&)> record_;
  std::string buffer_;
};

using ConnectionHandler = std::function<void(ScriptConnection&)>;

// A TCP server on 127.0.0.1 (any free port) that runs a handler for each connection on a thread of
// that connection; with a TLS context it completes the handshake before the handler runs. Records
// every line its handlers read. Handlers of different connections may run at once.
class ScriptServer {
 public:
  explicit ScriptServer(ConnectionHandler handler, Poco::Net::Context::Ptr tls = nullptr);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> Received() const;
  int Connections() const { return connections_.load(); }

 private:
  void Loop();
  void Serve(int id, Poco::Net::StreamSocket socket);

  ConnectionHandler handler_;
  bool tls_;
  Poco::Net::ServerSocket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::vector<std::string> received_;
  std::map<int, Poco::Net::StreamSocket> open_;  // connections whose handler runs
  int running_ = 0;
  std::thread thread_;
};

// A line dialogue: sends the greeting (when not empty), then answers each line with the reply of the
// first rule whose key starts the line (any letter case). A reply may hold several lines; "" sends
// nothing, "<close>" closes, "<stall>" stops answering. Lines no rule matches get "500 unknown".
struct DialogRule {
  std::string prefix;
  std::string reply;
};
ConnectionHandler Dialog(std::string greeting, std::vector<DialogRule> rules);

// An HTTP request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};
// An HTTP responder: reads one request per connection and sends what respond returns (the whole
// response: status line, headers, body). respond may sleep to be slow.
ConnectionHandler HttpResponder(std::function<std::string(const SeenRequest&)> respond,
                                std::vector<SeenRequest>* seen = nullptr, std::mutex* seenMu = nullptr);
// A complete response with Content-Length.
std::string HttpResponse(const std::string& statusLine, const std::string& body,
                         const std::vector<std::string>& headers = {});

// A UDP server on 127.0.0.1 (any free port): answers each datagram with the datagrams respond
// returns, in order (none: no answer). Runs on its own thread.
using UdpResponder = std::function<std::vector<std::string>(const std::string&)>;
class UdpScriptServer {
 public:
  explicit UdpScriptServer(UdpResponder respond);
  ~UdpScriptServer();
  UdpScriptServer(const UdpScriptServer&) = delete;
  UdpScriptServer& operator=(const UdpScriptServer&) = delete;
  int Port() const { return port_; }
  int Datagrams() const { return datagrams_.load(); }

 private:
  UdpResponder respond_;
  Poco::Net::DatagramSocket socket_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> datagrams_{0};
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that refuses connections until the test program ends: a socket bound to
// it never listens, so no other program (nor an outgoing connection's source port) can take it.
// Any thread.
int ClosedTcpPort();
// A UDP port on 127.0.0.1 whose datagrams are refused (port unreachable) until the test program
// ends: a socket bound to it is connected to another port, so it takes nothing from anyone else.
// Any thread.
int ClosedUdpPort();

}  // namespace orl::testing
