/*
 * Decides from a typed machine name whether it means this machine and whether it may serve as a
 * remote host. IsLocalMachineName normalizes its argument itself, while IsValidRemoteHostName
 * expects a normalized one, since surrounding blanks and backslashes fail its character test.
 */
#include "common/MachineName.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/Text.h"

namespace orl {
namespace {

bool IsLoopbackAddress(const std::string& name) {
  in_addr v4{};
  // The whole IPv4 loopback block counts, judged by the first octet alone. s_addr is in network
  // order, so ntohl must come before the shift to bring that octet to the top.
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::string NormalizeMachineName(const std::string& machine) {
  const auto b = machine.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::string s = machine.substr(b, machine.find_last_not_of(" \t\r\n") - b + 1);
  const auto n = s.find_first_not_of('\\');
  return n == std::string::npos ? std::string() : s.substr(n);
}

bool IsLocalMachineName(const std::string& machine) {
  const std::string name = Lower(NormalizeMachineName(machine));
  if (name.empty() || name == "." || name == "localhost" || name == "localhost.localdomain") return true;
  if (IsLoopbackAddress(name)) return true;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  const std::string own = Lower(host);
  if (own.empty()) return false;
  if (name == own) return true;
  // For a host called web1.lan the short form is web1; without a dot, find gives npos and substr
  // keeps the whole name.
  return name == own.substr(0, own.find('.'));
}

bool IsValidRemoteHostName(const std::string& normalized) {
  if (normalized.empty() || normalized.front() == '-' || normalized.size() > 255) return false;
  return std::all_of(normalized.begin(), normalized.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '@' || c == '[' || c == ']' ||
           c == '%';
  });
}

}  // namespace orl
