#pragma once

#include <string>

// Password fields of the editing pages: a stored password never goes to the browser. A field whose
// record has a stored password shows a placeholder instead; a form that posts the placeholder back
// keeps the stored password, any other posted text (also an empty one) replaces it. Pure; any thread.
namespace orl {

// The text that stands in a password field for a stored password (plain printable characters, so
// every browser posts it back unchanged; no one uses it as a real password).
inline constexpr const char* kStoredPasswordPlaceholder = "__ORL_STORED_PASSWORD__";

// The value of a password field for a page: the placeholder when current is the stored password and
// not empty; otherwise current itself (a password the user has just typed into this form, or "").
std::string PasswordFieldValue(const std::string& current, const std::string& stored);

// The password that a posted field means: the stored one when the field holds the placeholder,
// otherwise the posted text.
std::string PostedPassword(const std::string& posted, const std::string& stored);

}  // namespace orl
