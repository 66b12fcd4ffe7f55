/*
 * Swaps a stored password for the placeholder on the way to the page, and back when the form is
 * posted.
 */
#include "service/web/PasswordField.h"

namespace orl {

std::string PasswordFieldValue(const std::string& current, const std::string& stored) {
  if (!current.empty() && current == stored) return kStoredPasswordPlaceholder;
  return current;
}

std::string PostedPassword(const std::string& posted, const std::string& stored) {
  return posted == kStoredPasswordPlaceholder ? stored : posted;
}

}  // namespace orl
