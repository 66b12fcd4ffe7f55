/*
 * Turns plain text into forms fit for HTML, script strings and link queries. The Html-returning
 * helpers build on the string ones, and LastErrorHtml and ProblemHtml join escaped text with the
 * service's own markup.
 */
#include "service/web/HtmlText.h"

#include <cstdio>

#include "common/UrlEncoding.h"
#include "service/core/ErrorText.h"
#include "service/probes/ProbeRunner.h"

namespace orl {

std::string HtmlText(std::string_view text) { return HtmlEscape(std::string(text)); }

std::string JsText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative: they would miss the 0xE2 test
    // and be taken for control characters.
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
          // Skips the other two bytes of the separator; the loop's own step passes the first.
          i += 2;
        } else if (c < 0x20) {
          char buf[8];
          // A tab, for example, becomes \x09.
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


Html Html::Escape(std::string_view text) { return FromTemplate(HtmlText(text)); }

Html UrlQueryHtml(std::string_view text) { return Html::Escape(UrlQueryValue(text)); }

Html ProblemHtml(std::string_view text) {
  return Html::FromTemplate("<font color=red><b>") + Html::Escape(text) + Html::FromTemplate("</b></font>");
}

Html LastErrorHtml(const std::string& text) {
  // Trailing blanks are removed next, because the comparison with the fixed texts below is exact.
  std::string plain = PlainErrorText(text);
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  Html out = Html::Escape(plain);
  // Texts that say nothing about a fault get no search link.
  if (plain.empty() || plain == kNoneText || plain == kRunningText) return out;
  // The text is encoded for the URL first and escaped for HTML second; the other way round,
  // entities would become part of the search query.
  return out + " " + Html::FromTemplate(std::string(kSearchLinkStart) + kSearchLinkQuery) + Html::Escape(UrlEncode(plain)) +
         Html::FromTemplate(kSearchLinkEnd);
}

}  // namespace orl
