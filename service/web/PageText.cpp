#include "service/web/PageText.h"

namespace orl {

std::string NormalizeLineEnds(std::string_view raw, bool terminateLast) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 16 + 2);
  bool lineOpen = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      lineOpen = false;
    } else {
      out += c;
      lineOpen = true;
    }
  }
  if (terminateLast && lineOpen) out += "\r\n";
  return out;
}

PageText PageText::FromRaw(std::string_view raw) {
  PageText page;
  page.text_ = NormalizeLineEnds(raw, true);
  return page;
}

bool PageText::ReplaceFirst(std::string_view tag, std::string_view value) {
  if (tag.empty()) return false;
  const std::size_t at = text_.find(tag);
  if (at == std::string::npos) return false;
  // The text around the tag is in line form and a tag holds no line break, so the value's own line
  // ends are all that need converting: the whole text is then what splitting it into lines again
  // and joining them with CR LF would give.
  text_.replace(at, tag.size(), NormalizeLineEnds(value, false));
  return true;
}

void PageText::ReplaceAll(std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  out.reserve(text_.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = text_.find(what, pos)) != std::string::npos; pos = at + what.size()) {
    out.append(text_, pos, at - pos);
    out += with;
  }
  out.append(text_, pos, std::string::npos);
  text_ = std::move(out);
}

}  // namespace orl
