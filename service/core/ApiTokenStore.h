#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orl {

class Registry;

// The API tokens of the machine interfaces ("/metrics", "/api/v1/…"), kept in the settings hive under
// HiveKey(), one string value per token named after the token:
//   "1;<read|write>;<created, a date-time number>;<id>;<salt, hex>;<SHA-256 of salt + secret, hex>"
// A token reads "orl_" + id (12 base64url characters from 9 random bytes) + secret (43 base64url
// characters from 32 random bytes). The hive holds only the salted hash of the secret; the token
// itself is shown once, when it is created. A check finds the entries by the token's id (no hashing
// against every token) and compares the hashes in constant time. The hive is shared with "ORL TOKEN"
// and re-read whenever its file changes, so a token created or revoked by the command counts at once.
// Names compare without regard to case (as the hive's value names do). Holds no state of its own; any
// thread.
class ApiTokenStore {
 public:
  enum class Right { kRead, kWrite };

  struct Entry {
    std::string name;
    Right right = Right::kRead;
    double created = 0;  // date-time of the creation
  };

  // The outcome of Create: the token to hand out once, or the reason it was refused.
  struct Created {
    std::string token;  // empty on refusal
    std::string error;  // what was wrong, for the user: a bad or taken name
  };

  // Fills the bytes with random ones; throws when no random bytes can be had.
  using RandomSource = std::function<void(unsigned char* bytes, std::size_t count)>;

  static constexpr std::size_t kMaxNameLength = 64;
  static constexpr const char* kTokenPrefix = "orl_";
  static constexpr std::size_t kIdChars = 12;
  static constexpr std::size_t kSecretChars = 43;
  static constexpr std::size_t kTokenLength = 4 + kIdChars + kSecretChars;

  // The hive key of the tokens: the settings key's sub-key "ApiTokens".
  static std::string HiveKey();

  // The store over the hive; random defaults to the system's CSPRNG (OpenSSL RAND_bytes).
  explicit ApiTokenStore(Registry& registry, RandomSource random = {});

  // The reason a token name is not acceptable, or empty when it is: 1 to 64 printable ASCII characters
  // (blanks only between others).
  static std::string NameProblem(const std::string& name);
  // "read" or "write" (any letter case) as a right; nothing for anything else.
  static std::optional<Right> ParseRight(const std::string& text);
  static const char* RightName(Right right);

  // Creates a token named name with the right, created at the date-time now. Refused (error set,
  // nothing stored) for a bad name or one already taken. Throws RegistryError when the hive cannot be
  // read or written, std::runtime_error when no random bytes can be had.
  Created Create(const std::string& name, Right right, double now);
  // Removes the named token; false when there is none of that name. Throws RegistryError.
  bool Revoke(const std::string& name);
  // Every well-formed token, by name; a malformed stored value is left out. Throws RegistryError.
  std::vector<Entry> List();
  // The right of the token sent by a client; nothing for a malformed, unknown or revoked token, or
  // when the hive cannot be read (refused, never let through).
  std::optional<Right> Verify(const std::string& token);

 private:
  Registry& registry_;
  RandomSource random_;
};

}  // namespace orl
