#pragma once

#include <string>
#include <string_view>

namespace orl {

// The text of a page while its tags are substituted, held in its line form: every line (the last one
// too) ends in CR LF, whichever of CR, LF or CR LF ended it in the template or in an inserted value.
// A plain value; used by one request thread.
class PageText {
 public:
  PageText() = default;
  // The lines of a template file or any raw text.
  static PageText FromRaw(std::string_view raw);

  const std::string& Text() const { return text_; }
  // Replaces the first occurrence of tag by value (whose line ends are brought into the line form).
  // Returns false, changing nothing, when the tag does not occur (or is empty).
  bool ReplaceFirst(std::string_view tag, std::string_view value);
  // Replaces every occurrence of what by with, scanning forward (with must not contain what).
  void ReplaceAll(std::string_view what, std::string_view with);

 private:
  std::string text_;
};

// Brings line ends into the CR LF form. With terminateLast, an unterminated last line gets CR LF too.
std::string NormalizeLineEnds(std::string_view raw, bool terminateLast);

}  // namespace orl
