// The template tag replacement (PageText, under ReplaceTag, ReplaceTagText and ReplaceFamilyName of
// the page functions): a template, a tag and a value (NUL-separated). Whatever they hold, the
// page stays in its line form (every line ended by CR LF), the family name is gone and a value
// inserted as text carries no markup.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "service/web/HtmlText.h"
#include "service/web/PageText.h"

namespace {

bool InLineForm(const std::string& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n')) return false;
    if (t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) return false;
  }
  return t.empty() || (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto [raw, rest] = orl::fuzz::SplitAtNul(in);
  const auto [tagBody, value] = orl::fuzz::SplitAtNul(rest);
  std::string tag = "<%";
  for (const char c : tagBody)
    if (c != '\r' && c != '\n') tag += c;  // template tags hold no line break
  tag += "%>";

  orl::PageText page = orl::PageText::FromRaw(raw);
  FUZZ_CHECK(InLineForm(page.Text()), "a template is read into line form");
  page.ReplaceAll("Vantorel", "Orbeline");  // what ReplaceFamilyName does
  FUZZ_CHECK(page.Text().find("Vantorel") == std::string::npos, "the family name is replaced everywhere");

  const bool hadTag = page.Text().find(tag) != std::string::npos;
  const std::string before = page.Text();
  page.ReplaceFirst(tag, orl::HtmlText(value));  // what ReplaceTagText does
  FUZZ_CHECK(InLineForm(page.Text()), "line form after a text value");
  if (!hadTag) FUZZ_CHECK(page.Text() == before, "a missing tag changes nothing");
  if (hadTag) {
    const std::string escaped = orl::NormalizeLineEnds(orl::HtmlText(value), false);
    FUZZ_CHECK(page.Text().find(escaped) != std::string::npos, "the escaped value is in the page");
    FUZZ_CHECK(orl::HtmlText(value).find('<') == std::string::npos, "escaped text holds no markup");
  }

  page.ReplaceFirst(tag, value);  // what ReplaceTag does
  FUZZ_CHECK(InLineForm(page.Text()), "line form after a markup value");
  return 0;
}
