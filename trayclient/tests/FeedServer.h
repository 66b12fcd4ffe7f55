#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orl::client::testing {

// A small HTTP server on 127.0.0.1 that answers every request with the next queued reply (the last one
// again once the queue is down to it) and records the requests. Runs its own thread.
class FeedServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hang = false;  // accept, read the request and never answer
  };

  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  int Port() const { return port_; }
  // Replaces the queue of replies.
  void Serve(std::vector<Reply> replies);
  // Shorthand: status 200 with these bodies.
  void ServeBodies(const std::vector<std::string>& bodies);
  // The requests received so far (request line and headers).
  std::vector<std::string> Requests() const;

 private:
  void Run();
  Reply Next();

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// A loopback port that nothing listens on (bound once, then released).
int ClosedPort();

}  // namespace orl::client::testing
