#pragma once

#include <string>
#include <string_view>

#include "service/web/HostPort.h"

// The check of the name a request was sent to (its Host header). A page in a browser on this machine
// whose own host name is re-pointed at 127.0.0.1 (DNS rebinding) reaches the web interface as a
// local client, with its own name in Host; while no user name is set such a page could change the
// settings, so only loopback names are served then. Pure functions; any thread.
namespace orl {

// The host part of a Host header, in lower case, without the port or a final dot; an IPv6 address
// keeps its brackets. Empty when the header is empty or malformed.
std::string HostName(std::string_view hostHeader);

// Whether the Host header names this machine by a loopback name: "localhost", an IPv4 address in
// 127.0.0.0/8 or "[::1]", with any port.
bool NamesLoopbackHost(std::string_view hostHeader);

// Whether a request sent to that Host is served. Without a user name: only loopback names (or no Host
// at all: no browser sends such a request). With one: any host while allowedHosts is empty, otherwise
// only the names it lists (separated by commas or blanks; compared without letter case and port) and
// the loopback names.
bool HostAccepted(std::string_view hostHeader, bool logInSet, std::string_view allowedHosts);

// The body of the 421 answer to a request for another host name.
std::string MisdirectedRequestText(bool logInSet);

}  // namespace orl
