#pragma once

#include <string>
#include <string_view>

// Detail texts of test runs (LAST_ERROR, event texts) are stored as plain text; pages add the markup
// when they draw them. Rows of earlier versions may still carry a search link behind an escaped text.
namespace orl {

// The query address that the search link opens; the search words follow it directly.
inline constexpr const char* kSearchLinkQuery = "https://groups.google.com/groups?q=";
// The markup around the search link: start, query address, URL-encoded text, end.
inline constexpr const char* kSearchLinkStart = "<font size=\"1\"><A TARGET=\"_\" HREF=\"";
inline constexpr const char* kSearchLinkEnd = "\">(search Google groups)</a></font>";

// The form in which earlier versions stored a network failure: the text HTML-escaped, a blank and a
// small search link. Nothing stores it any more; kept to recognise (and, in tests, to make) old rows.
std::string ErrorWithSearchLink(const std::string& text);

// A stored detail text as plain text, for pages (before they escape it), mails, action tags, events
// and the status feed: the first CR LF becomes a blank, and the search link of an old row is cut off
// with its escaped text turned back into plain text. A plain text comes back as it is (apart from
// the CR LF). Never fails; any thread.
std::string PlainErrorText(const std::string& text);

// HTML-escapes &, <, >, " and '.
std::string HtmlEscape(const std::string& text);

// Turns the five entities HtmlEscape writes back into their characters; other text stays.
std::string HtmlUnescape(std::string_view text);

}  // namespace orl
