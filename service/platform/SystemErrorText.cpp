#include "service/platform/SystemErrorText.h"

#include <cstring>

namespace orl {

std::string SystemErrorText(int code) {
  // strerrordesc_np returns the fixed text of a known number (null for others) and is thread-safe.
  const char* text = strerrordesc_np(code);
  return text ? text : std::string();
}

}  // namespace orl
