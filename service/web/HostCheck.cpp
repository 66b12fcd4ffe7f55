#include "service/web/HostCheck.h"

#include "common/Text.h"
#include "service/web/Credentials.h"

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
  if (host.empty()) return std::nullopt;
  HostPort out{Lower(std::string(host)), defaultPort, defaultPort};
  if (!port.empty()) {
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

std::string HostName(std::string_view hostHeader) {
  std::string_view h = hostHeader;
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  const auto parsed = ParseHostPort(h, 0);
  if (!parsed) return {};
  std::string name = parsed->host;
  if (name.back() == '.') name.pop_back();
  return name;
}

bool NamesLoopbackHost(std::string_view hostHeader) {
  const std::string name = HostName(hostHeader);
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[') return IsLoopbackAddress(name.substr(1, name.size() - 2));
  return name.find(':') == std::string::npos && IsLoopbackAddress(name);
}

bool HostAccepted(std::string_view hostHeader, bool logInSet, std::string_view allowedHosts) {
  const bool absent = hostHeader.find_first_not_of(" \t") == std::string_view::npos;
  if (!logInSet) return absent || NamesLoopbackHost(hostHeader);
  if (allowedHosts.find_first_not_of(" ,\t") == std::string_view::npos) return true;
  if (absent || NamesLoopbackHost(hostHeader)) return true;
  const std::string name = HostName(hostHeader);
  if (name.empty()) return false;
  std::size_t pos = 0;
  while (pos < allowedHosts.size()) {
    const std::size_t end = allowedHosts.find_first_of(" ,\t", pos);
    const std::string_view entry = allowedHosts.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!entry.empty() && HostName(entry) == name) return true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

std::string MisdirectedRequestText(bool logInSet) {
  return std::string("<html><head><title>Error</title></head><body><h1>Misdirected Request</h1><p>") +
         (logInSet ? "This web interface answers only the host names listed in the setting AllowedHosts."
                   : "No user name is set for this web interface, so it answers only requests addressed to "
                     "localhost or a 127.x.x.x address (a page of another web site could otherwise change its "
                     "settings). Open it through localhost with the same port, or set a user name.") +
         "</p></body></html>";
}

}  // namespace orl
