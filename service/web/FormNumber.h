#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/Text.h"

namespace orl {

// A whole number typed into a form field: decimal digits with an optional sign, blanks around
// allowed. Returns fallback for an empty text, any other text, or a number beyond int. Pure; any
// thread.
inline int FormNumberOr(const std::string& text, int fallback) {
  const std::string t = Trim(text);
  if (t.empty()) return fallback;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

}  // namespace orl
