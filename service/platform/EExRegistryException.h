#pragma once

#include <string>

#include "common/Registry.h"

namespace orl {

// A failed registry call of TExRegistry. Carries the system's error number of the failed call; the
// message reads "Error <code> : <system text>:<text>", or "Error <code>:<text>" when the system has
// no text for the number.
class EExRegistryException : public RegistryError {
 public:
  EExRegistryException(int code, const std::string& text);
  int Code() const { return code_; }
  // The message for a code and the raiser's text.
  static std::string FormatMessage(int code, const std::string& text);

 private:
  int code_;
};

}  // namespace orl
