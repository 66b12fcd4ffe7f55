/*
 * Creates, lists, revokes and checks API tokens, each kept as one string value under a single
 * registry key. Create draws a random id, secret and salt, stores the id, the salt and a salted
 * hash, and hands out the prefix, id and secret as the token; the secret is not stored, so the
 * token cannot be shown again later. Verify cuts a token at fixed positions, finds entries by id
 * and repeats the hash with their salt. Nothing is cached between calls, so a revoked token fails
 * at the next check. FormatStored and ParseStored share one layout and must change together.
 */
#include "service/core/ApiTokenStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "common/Registry.h"
#include "common/Text.h"
#include "common/VTConstants.h"

namespace orl {
namespace {

// The encoded length must equal kIdChars, because ParseStored checks it and Verify splits the
// token there.
constexpr std::size_t kIdBytes = 9;       // 12 base64url characters, no padding
constexpr std::size_t kSecretBytes = 32;  // 43 base64url characters
constexpr std::size_t kSaltBytes = 16;
// ParseStored rejects entries of any other version, so changing this alone would disable every
// token already stored.
constexpr const char* kFormatVersion = "1";

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bits are gathered from the left and given out six at a time; the last group is filled with zero
// bits on the right. The single byte 0xff gives 63 and then 48, so "_w". Bits already given out
// may run off the top of the 32-bit buffer, since at most 12 are held at once.
std::string Base64Url(const unsigned char* bytes, std::size_t count) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kBase64Url[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) out += kBase64Url[(bits << (6 - held)) & 0x3f];
  return out;
}

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// SHA-256 of salt + secret, in lower-case hex.
std::string SaltedHash(const std::string& saltHex, std::string_view secret) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::runtime_error("out of memory for a hash");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The salt goes in as its hex text, not as raw bytes; Create and Verify both pass that text, and
  // a change would break every stored hash.
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, saltHex.data(), saltHex.size()) == 1 &&
                  EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  // Freed before the check, so the throw below does not leak the context.
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return Hex(digest, length);
}

// Throwing here stops Create before it writes an entry made from unfilled bytes.
void SystemRandom(unsigned char* bytes, std::size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes to be had");
}

// One stored value, read.
struct Stored {
  ApiTokenStore::Right right = ApiTokenStore::Right::kRead;
  double created = 0;
  std::string id, salt, hash;
};

// Empty fields are kept, so "a;;b" gives three and an empty text gives one; ParseStored relies on
// this to count exactly six.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Upper case is refused because Hex writes lower case and Verify compares the hash byte for byte.
bool IsLowerHex(const std::string& text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<Stored> ParseStored(const std::string& text) {
  const std::vector<std::string> f = SplitFields(text);
  if (f.size() != 6 || f[0] != kFormatVersion) return std::nullopt;
  Stored s;
  if (f[1] == "read") s.right = ApiTokenStore::Right::kRead;
  else if (f[1] == "write") s.right = ApiTokenStore::Right::kWrite;
  else return std::nullopt;
  // The number must fill its whole field: "12x" parses as 12 but stops early, so the entry is
  // rejected.
  const auto [end, error] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), s.created);
  if (error != std::errc() || end != f[2].data() + f[2].size()) return std::nullopt;
  s.id = f[3];
  if (s.id.size() != ApiTokenStore::kIdChars) return std::nullopt;
  for (char c : s.id)
    if (!IsBase64UrlChar(c)) return std::nullopt;
  // A SHA-256 digest is 32 bytes, hence 64 hex digits; Verify needs this length when it compares
  // the hashes.
  if (!IsLowerHex(f[4], kSaltBytes * 2) || !IsLowerHex(f[5], 64)) return std::nullopt;
  s.salt = f[4];
  s.hash = f[5];
  return s;
}

std::string FormatStored(ApiTokenStore::Right right, double created, const std::string& id, const std::string& salt,
                         const std::string& hash) {
  char number[64];
  // to_chars without a precision writes the shortest text that reads back as the same double,
  // independent of the locale.
  const auto [end, error] = std::to_chars(number, number + sizeof number, created);
  const std::string createdText = error == std::errc() ? std::string(number, end) : "0";
  return std::string(kFormatVersion) + ";" + ApiTokenStore::RightName(right) + ";" + createdText + ";" + id + ";" +
         salt + ";" + hash;
}

}  // namespace

// An empty random falls back to the system source. Any other source must fill all the bytes asked
// for.
ApiTokenStore::ApiTokenStore(Registry& registry, RandomSource random)
    : registry_(registry), random_(random ? std::move(random) : RandomSource(SystemRandom)) {}

std::string ApiTokenStore::HiveKey() { return std::string(kSettingsKey) + "\\ApiTokens"; }

std::string ApiTokenStore::NameProblem(const std::string& name) {
  if (name.empty()) return "A token needs a name.";
  if (name.size() > kMaxNameLength)
    return "A token name has at most " + std::to_string(kMaxNameLength) + " characters.";
  // Bytes above 0x7e fail whether char is signed or not: as negative numbers they are below 0x20.
  for (char c : name)
    if (c < 0x20 || c > 0x7e) return "A token name has only printable characters (letters, digits, punctuation, blanks).";
  if (name.front() == ' ' || name.back() == ' ') return "A token name neither begins nor ends with a blank.";
  return {};
}

std::optional<ApiTokenStore::Right> ApiTokenStore::ParseRight(const std::string& text) {
  const std::string lower = Lower(text);
  if (lower == "read") return Right::kRead;
  if (lower == "write") return Right::kWrite;
  return std::nullopt;
}

// These words are also what ParseStored accepts, and there letter case counts, unlike in
// ParseRight.
const char* ApiTokenStore::RightName(Right right) { return right == Right::kWrite ? "write" : "read"; }

// A bad or existing name is reported in error with no token and nothing written. Failures of the
// random source, the hash or the registry come out as exceptions, and since the entry is written
// first, a token is returned only after its entry was stored.
ApiTokenStore::Created ApiTokenStore::Create(const std::string& name, Right right, double now) {
  Created result;
  result.error = NameProblem(name);
  if (!result.error.empty()) return result;
  if (registry_.ValueExists(HiveKey(), name)) {
    result.error = "A token named \"" + name + "\" exists already.";
    return result;
  }
  unsigned char id[kIdBytes], secret[kSecretBytes], salt[kSaltBytes];
  random_(id, sizeof id);
  random_(secret, sizeof secret);
  random_(salt, sizeof salt);
  const std::string idText = Base64Url(id, sizeof id);
  const std::string secretText = Base64Url(secret, sizeof secret);
  const std::string saltText = Hex(salt, sizeof salt);
  // A plain memset could be optimised away here, as the array is not read again.
  OPENSSL_cleanse(secret, sizeof secret);
  registry_.WriteString(HiveKey(), name, FormatStored(right, now, idText, saltText, SaltedHash(saltText, secretText)));
  result.token = kTokenPrefix + idText + secretText;
  return result;
}

bool ApiTokenStore::Revoke(const std::string& name) { return registry_.DeleteValue(HiveKey(), name); }

std::vector<ApiTokenStore::Entry> ApiTokenStore::List() {
  std::vector<Entry> entries;
  const std::string key = HiveKey();
  for (const std::string& name : registry_.ValueNames(key)) {
    // Values of another kind, and below those that do not parse, are left out without an error.
    if (registry_.ValueKind(key, name) != RegistryKind::String) continue;
    std::string text;
    try {
      text = registry_.ReadString(key, name);
    } catch (const RegistryError&) {
      continue;  // revoked since the names were read
    }
    if (const auto stored = ParseStored(text)) entries.push_back({name, stored->right, stored->created});
  }
  return entries;
}

std::optional<ApiTokenStore::Right> ApiTokenStore::Verify(const std::string& token) {
  // Checking the length and prefix first makes the fixed cuts below valid; the 4 is the length of
  // the prefix.
  if (token.size() != kTokenLength || token.compare(0, 4, kTokenPrefix) != 0) return std::nullopt;
  for (std::size_t i = 4; i < token.size(); ++i)
    if (!IsBase64UrlChar(token[i])) return std::nullopt;
  const std::string_view id = std::string_view(token).substr(4, kIdChars);
  const std::string_view secret = std::string_view(token).substr(4 + kIdChars);
  try {
    const std::string key = HiveKey();
    std::optional<Right> found;
    for (const std::string& name : registry_.ValueNames(key)) {
      if (registry_.ValueKind(key, name) != RegistryKind::String) continue;
      std::optional<Stored> stored;
      try {
        stored = ParseStored(registry_.ReadString(key, name));
      } catch (const RegistryError&) {
        continue;  // revoked since the names were read
      }
      // Ids are random, so as a rule one entry matches; should two share an id, each is tried.
      if (!stored || stored->id != id) continue;
      const std::string hash = SaltedHash(stored->salt, secret);
      // CRYPTO_memcmp takes the same time wherever the first difference lies. Both texts have 64
      // characters, as ParseStored has checked the stored one.
      if (CRYPTO_memcmp(hash.data(), stored->hash.data(), hash.size()) == 0) found = stored->right;
    }
    return found;
  } catch (const std::exception&) {
    // Any failure, such as an unreadable key or a failed hash, counts as a refusal, so callers get
    // no exception from the lookup.
    return std::nullopt;
  }
}

}  // namespace orl
