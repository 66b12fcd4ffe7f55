/*
 * Sends one ICMP echo request over IPv4 and waits for its answer until a deadline. Echo resolves
 * the name, opens a ping socket or a raw one, sends the request and then loops over poll: errors
 * queued on a ping socket go to ReadErrorQueue, received messages to the matcher for the kind of
 * socket in use. A message that does not belong to the request is dropped and the wait goes on
 * with the time left. The calls share no changing state but the atomic identifier counter.
 */
#include "service/probes/SystemIcmpEcho.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "service/probes/IcmpPacket.h"

namespace orl {
namespace {

// Closes the descriptor on every way out of Echo after the socket is open, exceptions included.
// Copies are forbidden because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void ThrowErrno(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

in_addr ResolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    throw std::runtime_error("Cannot resolve " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  }
  // The hints admit AF_INET only, so the cast holds. The first address found is used, and it is
  // copied out before the list that contains it is freed.
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

// A fresh identifier per request, so that concurrent pings on raw sockets tell their replies apart.
std::uint16_t NextIdentifier() {
  // Seeded from the process id so that processes pinging at the same time usually start at
  // different points. Only the low 16 bits are handed out, so the values repeat after 65536
  // requests.
  static std::atomic<std::uint32_t> counter{static_cast<std::uint32_t>(::getpid()) * 2654435761u};
  return static_cast<std::uint16_t>(counter.fetch_add(1) & 0xFFFF);
}

// Reads one entry of a ping socket's error queue: an ICMP error for one of its requests.
std::optional<IcmpReply> ReadErrorQueue(int fd, std::uint16_t sequence) {
  unsigned char data[576];
  char control[512];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    ThrowErrno("Cannot read the ICMP error", errno);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err err;
    std::memcpy(&err, CMSG_DATA(c), sizeof err);
    // The queue quotes the request the error answers; skip errors of other requests.
    if (n >= 8 && ((data[6] << 8) | data[7]) != sequence) return std::nullopt;
    // An error that did not arrive as an ICMP message, such as one raised locally, ends the ping
    // with an exception instead of a reply.
    if (err.ee_origin != SO_EE_ORIGIN_ICMP) ThrowErrno("ICMP echo failed", static_cast<int>(err.ee_errno));
    IcmpReply reply;
    // An ICMP error also counts as a reply; callers tell it apart by icmpType, for example 3 for
    // destination unreachable against 0 for an echo reply.
    reply.status = IcmpReply::Status::kReply;
    reply.icmpType = err.ee_type;
    reply.bytes = static_cast<std::size_t>(n);
    return reply;
  }
  return std::nullopt;
}

}  // namespace

IcmpReply SystemIcmpEcho::Echo(const std::string& address, std::uint16_t sequence, const std::string& payload,
                               int timeoutMs) {
  const in_addr target = ResolveIPv4(address);

  int fd = -1;
  bool pingSocket = false;
  // In kAuto any failure to open the ping socket leads on to the raw socket; kPingSocket throws
  // instead, and kRawSocket skips this attempt.
  if (mode_ != Mode::kRawSocket) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    pingSocket = fd >= 0;
    if (!pingSocket && mode_ == Mode::kPingSocket) ThrowErrno("Cannot open a ping socket", errno);
  }
  if (!pingSocket) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) ThrowErrno("Cannot open an ICMP socket", errno);
  }
  Fd socket(fd);
  if (pingSocket) {
    const int on = 1;
    // Without this option the kernel would not queue ICMP errors for ReadErrorQueue. It is set
    // before sending so that an early error is not missed.
    if (::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) ThrowErrno("Cannot set up the ping socket", errno);
  }

  const std::uint16_t id = NextIdentifier();  // a ping socket puts its own in its place
  const std::string request = BuildEchoRequest(id, sequence, payload);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = target;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    ThrowErrno("Cannot send the ICMP echo request", errno);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms instead of ending early. With a
    // timeoutMs of zero or less the request is sent but no reply is awaited.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return IcmpReply{};  // time-out
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot wait for the ICMP reply", errno);
    }
    if (ready == 0) return IcmpReply{};
    if (pingSocket && (p.revents & POLLERR)) {
      if (auto reply = ReadErrorQueue(fd, sequence)) return *reply;
      continue;
    }
    unsigned char buf[65536];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // A datagram announced by poll can still be gone at the read; not blocking here keeps the
    // deadline in force.
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      ThrowErrno("Cannot read the ICMP reply", errno);
    }
    const auto size = static_cast<std::size_t>(n);
    // A raw socket also sees ICMP messages meant for other programs, so the identifier must match
    // too. The kernel already sorts replies by identifier for a ping socket.
    const auto reply = pingSocket ? MatchPingSocketMessage(buf, size, sequence) : MatchRawIcmpPacket(buf, size, id, sequence);
    if (reply) return *reply;
  }
}

}  // namespace orl
