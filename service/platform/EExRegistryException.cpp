/*
 * Builds the complete message before the base class is constructed, which works because
 * FormatMessage is static and needs no finished object.
 */
#include "service/platform/EExRegistryException.h"

#include "service/platform/SystemErrorText.h"

namespace orl {

EExRegistryException::EExRegistryException(int code, const std::string& text)
    : RegistryError(FormatMessage(code, text)), code_(code) {}

std::string EExRegistryException::FormatMessage(int code, const std::string& text) {
  const std::string system = SystemErrorText(code);
  std::string message = "Error " + std::to_string(code);
  if (!system.empty()) message += " : " + system;
  return message + ":" + text;
}

}  // namespace orl
