#include "service/web/Credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace orl {
namespace {

void Sha256(std::string_view text, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 is not available");
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char da[EVP_MAX_MD_SIZE] = {}, db[EVP_MAX_MD_SIZE] = {};
  Sha256(a, da);
  Sha256(b, db);
  return CRYPTO_memcmp(da, db, 32) == 0;
}

bool CredentialsPass(std::string_view configuredUser, std::string_view configuredPassword, std::string_view user,
                     std::string_view password) {
  if (configuredUser.empty()) return true;
  const bool userMatches = ConstantTimeEquals(user, configuredUser);
  const bool passwordMatches = ConstantTimeEquals(password, configuredPassword);
  return userMatches & passwordMatches;
}

}  // namespace orl
