/*
 * Splits an authority into host and port, treating a bracketed IPv6 address apart because it
 * contains colons itself.
 */
#include "service/web/HostPort.h"

#include "common/Text.h"

namespace orl {

std::optional<HostPort> ParseHostPort(std::string_view authority, int defaultPort) {
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Both ":80" and an unbracketed "::1" end here, since the split at the first colon leaves no
  // host.
  if (host.empty()) return std::nullopt;
  HostPort out{Lower(std::string(host)), defaultPort, defaultPort};
  if (!port.empty()) {
    // Five digits keep the value at 99999 or below, so the sum cannot overflow. "host:" has no
    // digits and keeps the default port.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    out.port = value;
  }
  return out;
}

}  // namespace orl
