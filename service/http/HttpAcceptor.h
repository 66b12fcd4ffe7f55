#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace orl {

// The listening side of the web server: the listening socket on every IPv4 address, the accepting
// of connections with the limits on them (all connections, connections per client address) and a
// spare descriptor so that a connection can still be refused when the process has none left.
// Owned by the front end: Listen on the owner's thread, the rest on the waiting thread.
class HttpAcceptor {
 public:
  // A connection taken: its non-blocking descriptor and the client's numeric address.
  struct Accepted {
    int fd = -1;
    std::string address;
  };

  HttpAcceptor() = default;
  ~HttpAcceptor();
  HttpAcceptor(const HttpAcceptor&) = delete;
  HttpAcceptor& operator=(const HttpAcceptor&) = delete;

  // Raises the process's open-file limit to its hard limit and returns wanted cut to what it allows
  // (room kept for other descriptors). Any thread.
  static std::size_t ConnectionsTheFileLimitAllows(std::size_t wanted);

  // Binds every IPv4 address on port (0: a free one the system picks) and listens. Returns the port
  // bound; throws std::system_error (nothing left open) when that fails.
  int Listen(int port);
  // The listening descriptor (for readiness), -1 when not listening.
  int Fd() const { return listenFd_; }
  // Stops listening; idempotent.
  void Close();

  // The next connection waiting, or nothing when none waits (or on an error the next readiness
  // retries). A connection beyond open >= maxOpen, or one that finds no descriptor left, is answered
  // 503 at once and closed here; the loop goes on with the next.
  std::optional<Accepted> Accept(std::size_t open, std::size_t maxOpen);

  // Counts a connection from address when fewer than cap are counted for it; false (nothing
  // counted) when the address has its cap already.
  bool CountAddress(const std::string& address, std::size_t cap);
  // Forgets one counted connection from address.
  void UncountAddress(const std::string& address);
  // Connections answered 503 and closed by Accept since the start. Any thread.
  std::uint64_t BusyRefusals() const { return busyRefusals_.load(std::memory_order_relaxed); }

 private:
  int listenFd_ = -1;
  std::atomic<std::uint64_t> busyRefusals_{0};
  int spareFd_ = -1;  // given up when the descriptors run out, so a connection can still be refused
  std::unordered_map<std::string, std::size_t> perAddress_;  // open connections by client address
};

}  // namespace orl
