#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orl {

// The host and port of an authority ("host", "host:port", "[v6]" or "[v6]:port").
struct HostPort {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  int port = 0;      // defaultPort when the authority names none
  int defaultPort = 0;
};

// Parses an authority without user information; nullopt when the host is empty, a bracket is not
// closed or the port is not a number of at most five digits.
std::optional<HostPort> ParseHostPort(std::string_view authority, int defaultPort);

}  // namespace orl
