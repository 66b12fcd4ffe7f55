/*
 * Builds single CSV cells from texts and numbers; separators and line ends are left to the caller.
 */
#include "service/web/CsvText.h"

#include <charconv>
#include <cmath>

namespace orl {

std::string CsvTextCell(std::string_view text) {
  std::string cell;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvNumberCell(double value) {
  if (!std::isfinite(value)) return {};
  char digits[32];
  // to_chars ignores the locale and writes no terminator, hence the string built from the end
  // pointer. The shortest form of a double takes at most 24 characters, so 32 are enough.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

}  // namespace orl
