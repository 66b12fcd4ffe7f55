#pragma once

#include <string>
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

// Whether a numeric client address is one of this machine's loopback addresses: 127.0.0.0/8, ::1, or
// an IPv4-mapped loopback address (::ffff:127.x.y.z). Anything else, including text that is no
// address, is not. Any thread.
bool IsLoopbackAddress(std::string_view address);

// What the web interface does with a request (the status feed aside).
enum class Access {
  kPass,                // served
  kLocalOnly,           // no user name is set and the client is not on this machine: refused (403)
  kAskForCredentials,   // a user name is set and the credentials do not match it (401)
};

// The access check of every request but the status feed: while no user name is configured, only
// clients on this machine (loopback addresses) are served; once one is configured, requests need the
// matching Basic credentials from any address. Any thread.
Access CheckAccess(std::string_view configuredUser, std::string_view configuredPassword, std::string_view user,
                   std::string_view password, std::string_view clientAddress);

}  // namespace orl
