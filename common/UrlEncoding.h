#pragma once

#include <string>
#include <string_view>

namespace orl {

// Percent-encodes every byte of text but the unreserved characters of RFC 3986 (letters, digits,
// "-", "_", ".", "~") and those in alsoKept, as "%XX" with upper-case hex digits. Pure; any thread.
std::string UrlEncode(std::string_view text, std::string_view alsoKept = {});

}  // namespace orl
