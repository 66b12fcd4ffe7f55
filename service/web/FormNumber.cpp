/*
 * Reads a whole number from form text with strtol and returns the caller's fallback for anything
 * else.
 */
#include "service/web/FormNumber.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/Text.h"

namespace orl {

int FormNumber(const std::string& text, int fallback) {
  const std::string t = Trim(text);
  if (t.empty()) return fallback;
  // strtol leaves errno alone on success, so an earlier ERANGE would spoil a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

}  // namespace orl
