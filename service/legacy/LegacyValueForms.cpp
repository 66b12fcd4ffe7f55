/*
 * Converts the text of one element into a value by the rules of the old data file. The integer and
 * number forms answer unusable text with the caller's default, while the boolean and scrambled
 * forms throw a LegacyImportError that names the element. Integers and numbers are parsed with
 * std::from_chars, which ignores the process locale.
 */
#include "service/legacy/LegacyValueForms.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/DateTime.h"
#include "common/PasswordScrambler.h"
#include "service/legacy/LegacyImportError.h"

namespace orl {
namespace {

// The view points into text, so it is valid only as long as the caller's string is.
std::string_view Trimmed(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign followed by one or more digits and nothing else.
bool IsWholeNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

int LegacyInteger(const std::string& text, int defaultValue) {
  std::string_view s = Trimmed(text);
  if (!IsWholeNumber(s)) return defaultValue;
  // std::from_chars takes a leading minus but not a plus, so " +25 " is handed on as "25".
  if (s.front() == '+') s.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow ends here: "3000000000" is a whole number but exceeds 32 bits, so the default is
  // returned.
  if (ec != std::errc() || end != s.data() + s.size()) return defaultValue;
  return value;
}

// Copies the text into plain in a spelling std::from_chars accepts: no leading plus, and a dot for
// a comma. "-1,5" becomes "-1.5"; "1,234" is read as 1.234, whereas "1,234.5" stops at the second
// separator and gives the default.
double LegacyNumber(const std::string& text, double defaultValue) {
  const std::string_view s = Trimmed(text);
  // sign? digits [separator digits] [e sign? digits], at least one digit before the exponent
  std::string plain;
  std::size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') plain += '-';
    ++i;
  }
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) plain += s[i];
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    plain += '.';
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++digits) plain += s[i];
  }
  if (digits == 0) return defaultValue;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    std::size_t expDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++expDigits) plain += s[i];
    if (expDigits == 0) return defaultValue;
  }
  if (i != s.size()) return defaultValue;
  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) return defaultValue;
  return value;
}

bool LegacyFlag(const std::string& text) { return text == "True"; }

bool LegacyBoolean(const std::string& text, const char* element) {
  const std::string_view s = Trimmed(text);
  if (EqualsIgnoringCase(s, "true")) return true;
  if (EqualsIgnoringCase(s, "false")) return false;
  if (IsWholeNumber(s)) {
    // Looks at the digits instead of converting them, so a number of any length works: "-0" is
    // false, "0010" is true.
    for (char c : s)
      if (IsDigit(c) && c != '0') return true;
    return false;
  }
  throw LegacyImportError(std::string(element) + (text.empty() ? " is missing or empty" : " is not a boolean"));
}

double LegacyDateTime(const std::string& text) { return ParseDateTime(text); }

// Turns a ConversionError of the scrambler into the import's own error type, with the element
// named in the message.
std::string LegacyScrambled(const std::string& text, const PasswordScrambler& scrambler, const char* element) {
  try {
    return scrambler.Unscramble(text);
  } catch (const ConversionError& e) {
    throw LegacyImportError(std::string(element) + " does not unscramble: " + e.what());
  }
}

}  // namespace orl
