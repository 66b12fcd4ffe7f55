/*
 * Opens TCP or TLS connections and waits for UDP replies, each within a time limit; a stream is
 * handed to the run's deadline once connected, while a datagram wait keeps to the deadline its
 * caller passes.
 */
#include "service/net/DeadlineSockets.h"

#include <Poco/Exception.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "service/net/RunDeadline.h"

namespace orl {

Poco::Net::StreamSocket ConnectStream(const std::string& host, int port, const Poco::Net::Context::Ptr& tls,
                                      int timeoutMs) {
  // Checked before the cast below, which would turn 65536 into port 0.
  if (port < 0 || port > 65535) throw Poco::InvalidArgumentException("Invalid port", std::to_string(port));
  const Poco::Net::SocketAddress address(host, static_cast<Poco::UInt16>(port));
  // Widened before the multiplication to microseconds, since a 32-bit int would overflow above
  // 2147483 ms.
  const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000);
  if (!tls) {
    Poco::Net::StreamSocket socket;
    socket.connect(address, timeout);
    WatchUntilRunDeadline(socket);
    return socket;
  }
  Poco::Net::SecureStreamSocket socket(tls);
  // Must come before connect, whose handshake sends this name.
  socket.setPeerHostName(host);
  socket.connect(address, timeout);
  WatchUntilRunDeadline(socket);
  return socket;
}

bool ReceiveDatagram(Poco::Net::DatagramSocket& socket, std::string& data,
                     std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!socket.poll(Poco::Timespan(left.count()), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
      return false;
    char buf[65536];
    const int n = socket.receiveBytes(buf, sizeof buf);  // throws for an ICMP error of the exchange
    // An empty datagram counts as a reply; a negative count waits again for the time left.
    if (n >= 0) {
      data.assign(buf, static_cast<std::size_t>(n));
      return true;
    }
  }
}

std::string NoReplyText(int timeoutMs) { return "No reply within " + std::to_string(timeoutMs) + " ms."; }

}  // namespace orl
