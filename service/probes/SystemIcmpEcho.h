#pragma once

#include "service/probes/IcmpEcho.h"

namespace orl {

// ICMP echo over the system's IPv4 sockets: an unprivileged ping socket where the system allows one
// (net.ipv4.ping_group_range), a raw ICMP socket otherwise (needs root or CAP_NET_RAW). Each Echo
// opens and closes its own socket, so one object serves any number of threads at once.
class SystemIcmpEcho final : public IcmpEcho {
 public:
  enum class Mode { kAuto, kPingSocket, kRawSocket };
  explicit SystemIcmpEcho(Mode mode = Mode::kAuto) : mode_(mode) {}

  // See IcmpEcho. Throws std::runtime_error with the system's text when the name does not resolve to an
  // IPv4 address or no ICMP socket can be opened or used.
  IcmpReply Echo(const std::string& address, std::uint16_t sequence, const std::string& payload,
                 int timeoutMs) override;

 private:
  Mode mode_;
};

}  // namespace orl
