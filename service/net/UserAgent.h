#pragma once

#include <string>

namespace orl {

// Name of the operating system for the HTTP user agent: PRETTY_NAME of /etc/os-release (for example
// "Debian GNU/Linux 12 (bookworm)"), else "Linux". Read once and cached; any thread.
std::string OsProductName();

// User agent of the HTTP test and the HTTP action: "Mozilla/4.0 (compatible; MSIE 5.0; <OsProductName>)".
// Any thread.
std::string HttpUserAgent();

}  // namespace orl
