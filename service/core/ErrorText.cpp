#include "service/core/ErrorText.h"

#include <cctype>
#include <cstdio>

namespace orl {
namespace {

const char kLinkStart[] = "<font size=\"1\"><A TARGET=\"_\" HREF=\"";

std::string HtmlUnescape(const std::string& s) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        const std::string ent = e.entity;
        if (s.compare(i, ent.size(), ent) == 0) {
          out += e.c;
          i += ent.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

}  // namespace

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

std::string UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string ErrorWithSearchLink(const std::string& text) {
  return HtmlEscape(text) + " " + kLinkStart + kSearchLinkQuery + UrlEncode(text) + "\">(search Google groups)</a></font>";
}

std::string PlainErrorText(const std::string& text) {
  std::string t = text;
  if (const auto crlf = t.find("\r\n"); crlf != std::string::npos) {
    t.erase(crlf, 1);
    t[crlf] = ' ';
  }
  std::string marker = " ";
  marker += kLinkStart;
  marker += kSearchLinkQuery;
  if (const auto at = t.find(marker); at != std::string::npos) {
    std::string plain = HtmlUnescape(t.substr(0, at));
    plain += ' ';
    return plain;
  }
  return t;
}

}  // namespace orl
