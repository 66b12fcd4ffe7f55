#pragma once

#include <stdexcept>
#include <string>

#include <Poco/Net/Context.h>

namespace orl {

// The TLS client layer could not be prepared; what() is the TLS library's error text followed by the
// file concerned in parentheses.
class SslSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pass phrase of the client key file "IndyClientKey.pem" when no other is configured.
inline constexpr const char* kDefaultSslKeyPassPhrase = "orbe";

// File names of the client's TLS material in the program folder.
inline constexpr const char* kClientCertificateFile = "IndyClientCrt.pem";
inline constexpr const char* kClientKeyFile = "IndyClientKey.pem";
inline constexpr const char* kTrustedRootsFile = "MorvantCACrt.pem";

// A fresh TLS client context as every test and notification action uses it: client role, the
// highest protocol version both sides support, client certificate programFolder + "IndyClientCrt.pem",
// private key programFolder + "IndyClientKey.pem" opened with passPhrase, trusted roots
// programFolder + "MorvantCACrt.pem", and no verification of the server's certificate or name (an
// untrusted or expired server certificate does not fail). Hand it to SecureStreamSocket,
// HTTPSClientSession or SecureSMTPClientSession; the handshake is the caller's (implicit TLS right after
// connecting). programFolder ends in "/". Throws SslSetupError when a file is missing or unreadable or
// the key does not open with the pass phrase. Any thread; each call builds its own context.
Poco::Net::Context::Ptr MakeSslClientContext(const std::string& programFolder, const std::string& passPhrase);

}  // namespace orl
