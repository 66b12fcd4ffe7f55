#pragma once

#include <stdexcept>

namespace orl {

// A performance data block that cannot be used: "Invalid performance data block" (wrong signature
// or too short), or "Corrupt performance data block: ..." (an offset or length that leaves the block
// or its object).
class PerformanceDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orl
