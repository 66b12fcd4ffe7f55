/*
 * Escapes text for HTML, reverses that, and turns stored detail texts into plain text.
 * PlainErrorText recognises an old row by the same link constants that ErrorWithSearchLink writes,
 * so changing those constants would stop old rows from being recognised. Only the part before the
 * link goes through HtmlUnescape.
 */
#include "service/core/ErrorText.h"

#include "common/UrlEncoding.h"

namespace orl {

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HtmlUnescape(std::string_view s) {
  static const struct {
    std::string_view entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so a decoded "&" is not read again: "&amp;lt;" gives "&lt;", not "<".
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        if (s.substr(i, e.entity.size()) == e.entity) {
          out += e.c;
          i += e.entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

std::string ErrorWithSearchLink(const std::string& text) {
  return HtmlEscape(text) + " " + kSearchLinkStart + kSearchLinkQuery + UrlEncode(text) + kSearchLinkEnd;
}

std::string PlainErrorText(const std::string& text) {
  std::string t = text;
  if (const auto crlf = t.find("\r\n"); crlf != std::string::npos) {
    // Only the CR is removed; the LF then stands at the same index and is overwritten, so "a\r\nb"
    // ends as "a b".
    t.erase(crlf, 1);
    t[crlf] = ' ';
  }
  std::string marker = " ";
  marker += kSearchLinkStart;
  marker += kSearchLinkQuery;
  if (const auto at = t.find(marker); at != std::string::npos) {
    std::string plain = HtmlUnescape(t.substr(0, at));
    plain += ' ';
    return plain;
  }
  return t;
}

}  // namespace orl
