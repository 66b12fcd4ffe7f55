/*
 * Decides whether a request is served, from the configured login, the login sent and the client's
 * address. CheckAccess branches on the configured user name: without one the address alone
 * decides, with one the credentials alone do. The functions share no state.
 */
#include "service/web/Credentials.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace orl {
namespace {

void Sha256(std::string_view text, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  unsigned int length = 0;
  // A length other than 32 counts as failure, because the comparison below reads exactly 32 bytes
  // of each digest.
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
  // Both results are already computed, and & joins them without a short-circuit.
  return userMatches & passwordMatches;
}

bool IsLoopbackAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Bytes 12 to 15 of a mapped address hold the IPv4 address, so byte 12 is its first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Access CheckAccess(std::string_view configuredUser, std::string_view configuredPassword, std::string_view user,
                   std::string_view password, std::string_view clientAddress) {
  if (configuredUser.empty()) return IsLoopbackAddress(clientAddress) ? Access::kPass : Access::kLocalOnly;
  return CredentialsPass(configuredUser, configuredPassword, user, password) ? Access::kPass
                                                                             : Access::kAskForCredentials;
}

}  // namespace orl
