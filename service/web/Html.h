#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace orl {

// A string literal of markup the service writes itself: only a constant expression converts to it,
// so no value read at run time can pass as markup.
class HtmlLiteral {
 public:
  consteval HtmlLiteral(const char* markup) : markup_(markup) {}  // NOLINT(google-explicit-constructor)
  const char* Markup() const { return markup_; }

 private:
  const char* markup_;
};

// Markup that may go into a page as it is. It is made only by escaping text (Escape), from a string
// literal of the service's own markup (HtmlLiteral), from the contents of a template file or other
// markup the service wrote (FromTemplate, the one trusted entry, to be used sparingly and visibly),
// and by joining such values. A plain std::string does not convert to it, so a page cannot put a
// user's or a peer's text in unescaped by mistake. A plain value; any thread.
class Html {
 public:
  Html() = default;
  Html(HtmlLiteral literal) : markup_(literal.Markup()) {}  // NOLINT(google-explicit-constructor)

  // The text with &, <, >, " and ' as entities: fit for content and attribute values.
  static Html Escape(std::string_view text);
  // A number as decimal digits.
  static Html Number(long long value) { return FromTemplate(std::to_string(value)); }
  // Markup taken as it is: the contents of a template file, or markup the service built itself from
  // pieces that are known to be safe. Never for values from users, peers or requests.
  static Html FromTemplate(std::string markup) {
    Html html;
    html.markup_ = std::move(markup);
    return html;
  }

  const std::string& Str() const { return markup_; }
  bool Empty() const { return markup_.empty(); }

  Html& operator+=(const Html& more) {
    markup_ += more.markup_;
    return *this;
  }
  Html& operator+=(HtmlLiteral more) {
    markup_ += more.Markup();
    return *this;
  }
  friend Html operator+(Html left, const Html& right) { return left += right; }
  friend Html operator+(Html left, HtmlLiteral right) { return left += right; }
  friend Html operator+(HtmlLiteral left, const Html& right) { return Html(left) += right; }
  friend bool operator==(const Html& left, const Html& right) { return left.markup_ == right.markup_; }

 private:
  std::string markup_;
};

}  // namespace orl
