#pragma once

#include <string>
#include <string_view>

// Detail texts of test runs: network errors carry a search link, status events keep the plain text.
namespace orl {

// The query address that the search link opens; the search words follow it directly.
inline constexpr const char* kSearchLinkQuery = "https://groups.google.com/groups?q=";
// The markup around the search link: start, query address, URL-encoded text, end.
inline constexpr const char* kSearchLinkStart = "<font size=\"1\"><A TARGET=\"_\" HREF=\"";
inline constexpr const char* kSearchLinkEnd = "\">(search Google groups)</a></font>";

// The text to store as LAST_ERROR for a failure of the network layer: the text (HTML-escaped, since
// it may come from a remote peer), a blank, and a small link that searches for it (URL-encoded).
std::string ErrorWithSearchLink(const std::string& text);

// A detail text without its search link, for status events: the first CR LF becomes a blank and a
// search link made by ErrorWithSearchLink is cut off, its escaped text turned back into plain text.
std::string PlainErrorText(const std::string& text);

// HTML-escapes &, <, >, " and '.
std::string HtmlEscape(const std::string& text);

// Turns the five entities HtmlEscape writes back into their characters; other text stays.
std::string HtmlUnescape(std::string_view text);

}  // namespace orl
