#pragma once

#include <string>
#include <string_view>

#include "service/web/Html.h"

// Escaping of values that pages insert: every value that comes from a user or from a monitored peer
// goes through one of these before it becomes part of a page, a script or a link. Markup that the
// service builds itself is an Html value (Html.h). Pure functions; any thread.
namespace orl {

// Text for HTML content and attribute values: &, <, >, " and ' become entities.
std::string HtmlText(std::string_view text);

// Text for the inside of a JavaScript string literal (single or double quoted) within an HTML page:
// backslash, quotes, <, >, &, line breaks and the two Unicode line separators become escapes, so the
// value can neither end the string nor the script element.
std::string JsText(std::string_view text);

// A value for the query part of a relative link or a redirect location: characters that GUIDs and
// plain names use (letters, digits, "{", "}", "-", "_", ".", "~") stay as they are, everything else is
// percent-encoded, so a value can add no parameter and no header line.
std::string UrlQueryValue(std::string_view text);

// UrlQueryValue as markup for a link inside a page (what it leaves needs no HTML escape).
Html UrlQueryHtml(std::string_view text);

// A stored detail text (LAST_ERROR, a worker's last message) for a page: its plain text
// (PlainErrorText) escaped, followed by a small link that searches for it; "none." and the running
// text get no link. Old rows that still carry their link are shown the same way.
Html LastErrorHtml(const std::string& text);

// A problem to point out on a form (a validation message): the text escaped, in bold red.
Html ProblemHtml(std::string_view text);

}  // namespace orl
