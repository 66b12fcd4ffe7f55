/*
 * Decides from the Host header whether a request is served. HostName reduces a header to a bare
 * lower-case name, and the same function is applied to the entries of the allowed list, so both
 * sides compare in one form. Loopback names pass whether or not a log-in is set.
 */
#include "service/web/HostCheck.h"

#include "common/Text.h"
#include "service/web/Credentials.h"

namespace orl {

std::string HostName(std::string_view hostHeader) {
  std::string_view h = hostHeader;
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  const auto parsed = ParseHostPort(h, 0);
  if (!parsed) return {};
  std::string name = parsed->host;
  // ParseHostPort returns no empty host, so back() is valid here. "localhost." becomes
  // "localhost".
  if (name.back() == '.') name.pop_back();
  return name;
}

bool NamesLoopbackHost(std::string_view hostHeader) {
  const std::string name = HostName(hostHeader);
  if (name == "localhost") return true;
  // The brackets come off before the address test: "[::1]" is checked as "::1".
  if (name.size() > 2 && name.front() == '[') return IsLoopbackAddress(name.substr(1, name.size() - 2));
  return name.find(':') == std::string::npos && IsLoopbackAddress(name);
}

bool HostAccepted(std::string_view hostHeader, bool logInSet, std::string_view allowedHosts) {
  const bool absent = hostHeader.find_first_not_of(" \t") == std::string_view::npos;
  if (!logInSet) return absent || NamesLoopbackHost(hostHeader);
  // A list of nothing but separators counts as empty and so restricts nothing.
  if (allowedHosts.find_first_not_of(" ,\t") == std::string_view::npos) return true;
  if (absent || NamesLoopbackHost(hostHeader)) return true;
  const std::string name = HostName(hostHeader);
  // A malformed header has an empty name, which would otherwise equal that of a malformed list
  // entry.
  if (name.empty()) return false;
  std::size_t pos = 0;
  while (pos < allowedHosts.size()) {
    const std::size_t end = allowedHosts.find_first_of(" ,\t", pos);
    const std::string_view entry = allowedHosts.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A comma followed by a blank yields an empty entry, which is skipped.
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
