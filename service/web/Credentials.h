#pragma once

#include <string_view>

namespace orl {

// Compares two secrets in time that depends on neither their contents nor where they differ: both
// are hashed (SHA-256) and the digests compared without an early exit. Any thread.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Whether a request's Basic credentials pass: always when the configured user name is empty,
// otherwise when user name and password both equal the configured ones (exact, case-sensitive).
// Both comparisons always run, so the answer time does not tell which one failed.
bool CredentialsPass(std::string_view configuredUser, std::string_view configuredPassword, std::string_view user,
                     std::string_view password);

}  // namespace orl
