/*
 * Opens the listening socket and hands accepted connections to the caller one at a time, answering
 * and closing those beyond the limits. Listen has to come before Accept, which uses both the
 * listening descriptor and the spare one opened there. Accept checks only the total, against the
 * count its caller passes in; the count per address is a separate step, where each successful
 * CountAddress needs one UncountAddress later.
 */
#include "service/http/HttpAcceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "service/http/HttpAnswerWriter.h"

namespace orl {
namespace {

// A family other than IPv4 or IPv6 yields an empty text.
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

void RefuseBusy(int fd) {
  const std::string& busy = HttpAnswerWriter::BusyText();
  // The descriptors passed in are non-blocking, so a slow client can't stall the accept loop;
  // whatever isn't taken at once is dropped. MSG_NOSIGNAL keeps a client that has already gone
  // from raising SIGPIPE.
  [[maybe_unused]] auto w = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

HttpAcceptor::~HttpAcceptor() {
  Close();
  if (spareFd_ >= 0) ::close(spareFd_);
}

std::size_t HttpAcceptor::ConnectionsTheFileLimitAllows(std::size_t wanted) {
  // Every connection is a descriptor: take what the system allows this process.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      // Raising the limit may fail, so it is read again and the value really in force is used
      // below.
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // 128 descriptors stay free for other uses: with a limit of 1024, a wanted 5000 becomes 896,
    // while a wanted 500 stays 500.
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 256)
      wanted = std::min<std::size_t>(wanted, files.rlim_cur - 128);
  }
  return wanted;
}

int HttpAcceptor::Listen(int port) {
  auto fail = [this](const char* what) {
    // Saved first, because the close inside Close may overwrite errno.
    const int error = errno;
    Close();
    throw std::system_error(error, std::generic_category(), what);
  };
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listenFd_, SOMAXCONN) != 0) fail("listen");
  // Reads the bound address back, since for port 0 only the system knows which port it picked.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  if (spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return ntohs(address.sin_port);
}

void HttpAcceptor::Close() {
  if (listenFd_ >= 0) ::close(listenFd_), listenFd_ = -1;
}

std::optional<HttpAcceptor::Accepted> HttpAcceptor::Accept(std::size_t open, std::size_t maxOpen) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal, or a client that gave up while queued, says nothing about the connections behind
      // it, so the loop tries again.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
        // Out of descriptors: the spare one makes room to refuse this connection rather than leave it.
        ::close(spareFd_);
        fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          RefuseBusy(fd);
          busyRefusals_.fetch_add(1, std::memory_order_relaxed);
        }
        // Taken back for the next shortage. If this open fails, spareFd_ is -1 and a further
        // shortage leaves through the return below instead of looping.
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        continue;
      }
      return std::nullopt;  // EAGAIN, or an error that the next readiness retries
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The value of open doesn't change within a call, so once the limit is reached the loop
    // refuses everything queued until accept4 reports an error.
    if (open >= maxOpen) {
      RefuseBusy(fd);
      busyRefusals_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    return Accepted{fd, AddressText(peer)};
  }
}

bool HttpAcceptor::CountAddress(const std::string& address, std::size_t cap) {
  std::size_t& fromAddress = perAddress_[address];
  if (fromAddress >= cap) {
    // The lookup above inserts a zero entry for a new address. With cap 0 it is refused at once,
    // and the entry has to go or the map would grow with each new address.
    if (fromAddress == 0) perAddress_.erase(address);
    return false;
  }
  ++fromAddress;
  return true;
}

void HttpAcceptor::UncountAddress(const std::string& address) {
  auto it = perAddress_.find(address);
  // The entry is erased at zero, so the map holds only addresses with counted connections; an
  // unknown address is ignored.
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

}  // namespace orl
