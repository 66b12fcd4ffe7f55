#include "service/web/HtmlText.h"

#include <cctype>
#include <cstdio>

#include "common/UrlEncoding.h"
#include "service/core/ErrorText.h"

namespace orl {

std::string HtmlText(std::string_view text) { return HtmlEscape(std::string(text)); }

std::string JsText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      case '&': out += "\\x26"; break;
      default:
        // U+2028 and U+2029 (UTF-8 E2 80 A8/A9) end a line inside a script.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string UrlQueryValue(std::string_view text) { return UrlEncode(text, "{}"); }

namespace {

bool IsUrlEncodedText(std::string_view s) {
  for (const unsigned char c : s)
    if (!(std::isalnum(c) || c == '%' || c == '-' || c == '_' || c == '.' || c == '~')) return false;
  return true;
}

}  // namespace

Html Html::Escape(std::string_view text) { return FromTemplate(HtmlText(text)); }

Html UrlQueryHtml(std::string_view text) { return Html::Escape(UrlQueryValue(text)); }

Html LastErrorHtml(const std::string& text) {
  // The link as ErrorWithSearchLink writes it: <escaped text> <link start><query><url-encoded text><link end>.
  const std::string linkStart = std::string(" ") + kSearchLinkStart + kSearchLinkQuery;
  const std::string linkEnd = kSearchLinkEnd;
  Html out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find(linkStart, pos);
    if (at == std::string::npos) break;
    const std::size_t queryStart = at + linkStart.size();
    const std::size_t end = text.find(linkEnd, queryStart);
    if (end == std::string::npos) break;
    const std::string_view query(text.data() + queryStart, end - queryStart);
    if (!IsUrlEncodedText(query)) break;
    // The text before the link was escaped when the link was made; escaping it again would show
    // entities, so it is brought back to plain text first.
    out += Html::Escape(HtmlUnescape(std::string_view(text).substr(pos, at - pos)));
    // The link itself: fixed markup around a query of letters, digits and "%-_.~" only (checked above).
    out += Html::FromTemplate(text.substr(at, end + linkEnd.size() - at));
    pos = end + linkEnd.size();
  }
  out += Html::Escape(std::string_view(text).substr(pos));
  return out;
}

}  // namespace orl
