#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orl::testing {

// Writes TLS material made on the spot into folder (ending in "/"): the client files of the program
// folder ("MorvantCACrt.pem", "IndyClientCrt.pem", and "IndyClientKey.pem" encrypted with passPhrase)
// and, for the test servers, "server.crt" and "server.key" (unencrypted) signed by the same CA, and
// "untrusted.crt" and "untrusted.key": self-signed and expired.
// Throws std::runtime_error when OpenSSL fails.
void WriteTestCertificates(const std::string& folder, const std::string& passPhrase);

// A server certificate of the certificate checks: valid from now + fromSeconds to now + untilSeconds,
// naming altNames ("IP:127.0.0.1", "DNS:other.invalid"), signed by the checks' CA or by itself.
struct ServerCertificateRecipe {
  std::string name;
  std::int64_t fromSeconds = 0;
  std::int64_t untilSeconds = 0;
  std::string altNames = "IP:127.0.0.1";
  bool selfSigned = false;
};

// Writes "checks-ca.crt" (a CA valid long before and after now, seconds since the Unix epoch) and for
// each recipe "<name>.crt" and "<name>.key" (unencrypted) into folder (ending in "/"). Throws
// std::runtime_error when OpenSSL fails.
void WriteCertificateChecks(const std::string& folder, std::int64_t now, const std::vector<ServerCertificateRecipe>& recipes);

}  // namespace orl::testing
