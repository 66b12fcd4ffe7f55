#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

// A property of a fuzz target's result: when it does not hold, the input is a finding. Aborts, so
// libFuzzer keeps the input and a replay fails.
#define FUZZ_CHECK(condition, what)                                                          \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                              \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace orl::fuzz {

// The input split at the first byte 0x00 into a first part and the rest (empty when there is none).
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view in) {
  const std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return {in, {}};
  return {in.substr(0, nul), in.substr(nul + 1)};
}

}  // namespace orl::fuzz
