#pragma once

#include <stdexcept>

namespace orl {

// A failure while reading the old data file: unreadable, too large, malformed, or a value that the
// old format does not allow (a required boolean missing, a password that is not hexadecimal).
class LegacyImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orl
