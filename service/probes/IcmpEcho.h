#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orl {

// What one ICMP echo request brought back.
struct IcmpReply {
  enum class Status {
    kReply,    // an ICMP message answering the request arrived; see icmpType
    kTimeout,  // nothing arrived within the time-out
    kError,    // something arrived but could not be read as an answer (short, bad checksum)
  };
  Status status = Status::kTimeout;
  int icmpType = 0;        // type of the ICMP message (0 echo reply, 3 unreachable, 11 time exceeded...)
  std::size_t bytes = 0;   // payload bytes of an echo reply
};

// Sends ICMP echo requests and waits for the answer. The ping test asks it once per try; tests
// inject a scripted source, production uses SystemIcmpEcho.
class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // Sends one echo request with the payload to address (a host name or IPv4 address) and waits at
  // most timeoutMs for the reply that belongs to it. Throws std::exception (what() is the text to
  // show) when the name cannot be resolved or the socket fails. Called from the run's own thread.
  virtual IcmpReply Echo(const std::string& address, std::uint16_t sequence, const std::string& payload,
                         int timeoutMs) = 0;
};

}  // namespace orl
