/*
 * Answers HTTP requests on loopback from a background thread, one connection at a time, so a test
 * can script what a client receives. The constructor opens the port and starts the thread; Run
 * then accepts a connection, reads the headers, records them, takes a reply from Next and sends it
 * or leaves the connection open. The mutex guards the reply queue and the request list, which the
 * test's thread also uses. held_ has no lock: the destructor touches it only after joining the
 * thread.
 */
#include "trayclient/tests/FeedServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orl::client::testing {

FeedServer::FeedServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // sin_port stays 0, so the system picks a free port, which getsockname reads back below.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("FeedServer: cannot listen on loopback");
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

FeedServer::~FeedServer() {
  stop_ = true;
  // Run still uses listenFd_ and held_ until it returns, so the descriptors are closed only after
  // the join.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listenFd_);
}

void FeedServer::Serve(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
}

void FeedServer::ServeBodies(const std::vector<std::string>& bodies) {
  std::vector<Reply> replies;
  for (const auto& b : bodies) replies.push_back(Reply{200, b, false});
  Serve(std::move(replies));
}

std::vector<std::string> FeedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

FeedServer::Reply FeedServer::Next() {
  std::lock_guard lock(mutex_);
  if (replies_.empty()) return Reply{404, "not found", false};
  Reply r = replies_.front();
  // The last reply stays queued: with A and B, successive calls give A, B, B.
  if (replies_.size() > 1) replies_.erase(replies_.begin());
  return r;
}

void FeedServer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Reply r = Next();
    // The socket is kept open because closing it would end the client's wait at once.
    if (r.hang) {
      held_.push_back(fd);
      continue;
    }
    const std::string reason = r.status == 200 ? "OK" : "Error";
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    if (r.status == 401) head += "WWW-Authenticate: Basic realm=\"Orbeline\"\r\n";
    head += "Content-Type: text/HTML\r\nContent-Length: " + std::to_string(r.body.size()) +
            "\r\nConnection: close\r\n\r\n";
    const std::string all = head + r.body;
    std::size_t sent = 0;
    while (sent < all.size()) {
      // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
      // would end the test program.
      const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
}

int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace orl::client::testing
