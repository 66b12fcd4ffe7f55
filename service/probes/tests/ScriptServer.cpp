#include "service/probes/tests/ScriptServer.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>

namespace orl::testing {
namespace {

const Poco::Timespan kIdle(5, 0);  // a silent peer ends the handler after this

// Port 0 lets the system choose a free port. The TLS socket is returned as its base class, but
// Poco sockets share their implementation, so it still accepts TLS connections.
Poco::Net::ServerSocket Listen(const Poco::Net::Context::Ptr& tls) {
  const Poco::Net::SocketAddress any("127.0.0.1", 0);
  if (tls) {
    Poco::Net::SecureServerSocket s(tls);
    s.bind(any, true);
    s.listen(64);
    return s;
  }
  Poco::Net::ServerSocket s;
  s.bind(any, true);
  s.listen(64);
  return s;
}

}  // namespace

ScriptConnection::ScriptConnection(Poco::Net::StreamSocket socket, std::function<void(const std::string&)> record)
    : socket_(std::move(socket)), record_(std::move(record)) {
  socket_.setReceiveTimeout(kIdle);
}

// Appends whatever one receive brings, up to 4096 bytes, to buffer_. End of stream, a timeout and
// a socket error all come back as false, so the readers need only one test.
bool ScriptConnection::Fill() {
  char buf[4096];
  try {
    const int n = socket_.receiveBytes(buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One receive may bring several lines or half of one, so the search runs on buffer_ and the rest
// stays there for the next ReadLine or ReadBytes. Text without a line feed at the end of the
// stream is not returned as a line.
bool ScriptConnection::ReadLine(std::string& line) {
  for (;;) {
    const auto lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      line = buffer_.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, lf + 1);
      record_(line);
      return true;
    }
    if (!Fill()) return false;
  }
}

std::string ScriptConnection::ReadBytes(std::size_t n) {
  while (buffer_.size() < n && Fill()) {
  }
  // substr clamps to what is there: with n = 10 and 4 bytes left at the end of the stream, 4 are
  // returned and erased.
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, out.size());
  return out;
}

void ScriptConnection::Send(const std::string& data) {
  try {
    socket_.sendBytes(data.data(), static_cast<int>(data.size()));
  } catch (const std::exception&) {
  }
}

bool ScriptConnection::TrySend(const std::string& data) {
  try {
    socket_.sendBytes(data.data(), static_cast<int>(data.size()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ScriptConnection::Stall(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    try {
      // Waits in slices of 20 ms so the deadline is noticed. Incoming data is read and dropped,
      // because a closed peer shows up only as a readable socket that yields 0 bytes.
      if (socket_.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) {
        char buf[512];
        if (socket_.receiveBytes(buf, sizeof buf) <= 0) return;
      }
    } catch (const std::exception&) {
      return;
    }
  }
}

void ScriptConnection::Close() {
  try {
    socket_.shutdown();
  } catch (const std::exception&) {
  }
  // A separate try, so the descriptor is closed even when the shutdown fails on a dead peer.
  try {
    socket_.close();
  } catch (const std::exception&) {
  }
}

ScriptServer::ScriptServer(ConnectionHandler handler, Poco::Net::Context::Ptr tls)
    : handler_(std::move(handler)), tls_(tls != nullptr), listener_(Listen(tls)) {
  // The listener is already listening here, so clients may connect as soon as the constructor
  // returns. The thread starts last because Loop uses the other members.
  port_ = listener_.address().port();
  thread_ = std::thread([this] { Loop(); });
}

ScriptServer::~ScriptServer() {
  // Order matters: joining the accept loop first means no connection can be added later. The
  // shutdowns then wake handlers blocked in a read or in Stall, and the wait keeps the members
  // alive until the last one has left Serve.
  stop_ = true;
  thread_.join();
  std::unique_lock lock(mu_);
  for (auto& [id, socket] : open_) {
    try {
      socket.shutdown();
    } catch (const std::exception&) {
    }
  }
  idle_.wait(lock, [this] { return running_ == 0; });
  lock.unlock();
  listener_.close();
}

std::vector<std::string> ScriptServer::Received() const {
  std::lock_guard g(mu_);
  return received_;
}

void ScriptServer::Loop() {
  while (!stop_) {
    try {
      if (!listener_.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) continue;
      const int id = ++connections_;
      // The socket is taken and this copy let go under the lock, so the connection's thread, which
      // drops its copies after taking the same lock, is seen to be ordered with it.
      std::lock_guard g(mu_);
      Poco::Net::StreamSocket socket = listener_.acceptConnection();
      open_.emplace(id, socket);
      ++running_;
      std::thread([this, id, socket] { Serve(id, socket); }).detach();
    } catch (const std::exception&) {
    }
  }
}

void ScriptServer::Serve(int id, Poco::Net::StreamSocket socket) {
  try {
    if (tls_) {
      Poco::Net::SecureStreamSocket secure(socket);
      // ScriptConnection sets its timeout only after the handshake, so a peer that connects and
      // stays silent has to be bounded here as well.
      secure.setReceiveTimeout(kIdle);
      secure.completeHandshake();
    }
    ScriptConnection connection(socket, [this](const std::string& line) {
      std::lock_guard g(mu_);
      received_.push_back(line);
    });
    handler_(connection);
    connection.Close();
  } catch (const std::exception&) {
    // a failed handshake or a peer that went away
  }
  std::lock_guard g(mu_);
  open_.erase(id);
  // Notified under the lock, so the destructor cannot leave its wait and destroy idle_ while the
  // call still runs.
  if (--running_ == 0) idle_.notify_all();
}

ConnectionHandler Dialog(std::string greeting, std::vector<DialogRule> rules) {
  return [greeting = std::move(greeting), rules = std::move(rules)](ScriptConnection& c) {
    if (!greeting.empty()) c.SendLine(greeting);
    std::string line;
    while (c.ReadLine(line)) {
      const DialogRule* match = nullptr;
      for (const auto& r : rules) {
        // A line shorter than the prefix cannot match, and an empty prefix matches every line.
        // Rule order decides between overlapping prefixes.
        if (Poco::icompare(line.substr(0, r.prefix.size()), r.prefix) == 0) {
          match = &r;
          break;
        }
      }
      if (!match) {
        c.SendLine("500 unknown");
        continue;
      }
      if (match->reply == "<close>") return;
      if (match->reply == "<stall>") {
        c.Stall(60000);
        return;
      }
      if (!match->reply.empty()) c.SendLine(match->reply);
    }
  };
}

ConnectionHandler HttpResponder(std::function<std::string(const SeenRequest&)> respond, std::vector<SeenRequest>* seen,
                                std::mutex* seenMu) {
  return [respond = std::move(respond), seen, seenMu](ScriptConnection& c) {
    SeenRequest request;
    std::string line;
    if (!c.ReadLine(line)) return;
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 2 characters from index 4:
    // "/a".
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (c.ReadLine(line) && !line.empty()) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      request.headers[Poco::toLower(line.substr(0, colon))] = Poco::trim(line.substr(colon + 1));
    }
    // Stored before respond runs, so a test can see the request while a slow answer is pending. A
    // non-null seen needs a non-null seenMu.
    if (seen) {
      std::lock_guard g(*seenMu);
      seen->push_back(request);
    }
    c.Send(respond(request));
  };
}

std::string HttpResponse(const std::string& statusLine, const std::string& body, const std::vector<std::string>& headers) {
  std::string out = statusLine + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

UdpScriptServer::UdpScriptServer(UdpResponder respond)
    : respond_(std::move(respond)), socket_(Poco::Net::SocketAddress("127.0.0.1", 0), true) {
  port_ = socket_.address().port();
  thread_ = std::thread([this] {
    while (!stop_) {
      try {
        if (!socket_.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) continue;
        char buf[65536];
        Poco::Net::SocketAddress from;
        const int n = socket_.receiveFrom(buf, sizeof buf, from);
        // Counted before the answer goes out, so a client holding a reply finds its datagram in
        // the count.
        ++datagrams_;
        for (const auto& reply : respond_(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)))) {
          socket_.sendTo(reply.data(), static_cast<int>(reply.size()), from);
        }
      } catch (const std::exception&) {
      }
    }
  });
}

UdpScriptServer::~UdpScriptServer() {
  stop_ = true;
  thread_.join();
}

namespace {

// The sockets that hold the closed ports, kept until the program ends.
std::mutex heldMu;
std::vector<Poco::Net::Socket> held;

int Hold(Poco::Net::Socket socket) {
  const int port = socket.address().port();
  std::lock_guard g(heldMu);
  // The stored socket shares its descriptor with the caller's, so the port stays bound after the
  // caller's socket goes out of scope.
  held.push_back(std::move(socket));
  return port;
}

}  // namespace

int ClosedTcpPort() {
  Poco::Net::StreamSocket s(Poco::Net::SocketAddress::IPv4);
  s.impl()->bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
  return Hold(s);
}

int ClosedUdpPort() {
  Poco::Net::DatagramSocket s(Poco::Net::SocketAddress("127.0.0.1", 0), false);
  // Connected to itself, the socket takes datagrams from its own address only; those from anyone
  // else are refused.
  s.connect(s.address());
  return Hold(s);
}

}  // namespace orl::testing
