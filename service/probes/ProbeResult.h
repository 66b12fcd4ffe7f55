#pragma once

#include <optional>
#include <string>

namespace orl {

// Outcome of one kind's test: the result code (0 passed, 1 fail condition met or not carried out) and,
// when the test explains itself, the new detail text (LAST_ERROR). No detail leaves LAST_ERROR alone.
struct ProbeResult {
  int code = 1;
  std::optional<std::string> detail;
};

}  // namespace orl
