#pragma once

#include <string>

namespace orl::testing {

// Writes TLS material made on the spot into folder (ending in "/"): the client files of the program
// folder ("MorvantCACrt.pem", "IndyClientCrt.pem", and "IndyClientKey.pem" encrypted with passPhrase)
// and, for the test servers, "server.crt" and "server.key" (unencrypted) signed by the same CA, and
// "untrusted.crt" and "untrusted.key": self-signed and expired.
// Throws std::runtime_error when OpenSSL fails.
void WriteTestCertificates(const std::string& folder, const std::string& passPhrase);

}  // namespace orl::testing
