#pragma once

#include <cstdint>
#include <string>

#include <Poco/Net/Context.h>
#include <openssl/ssl.h>

namespace orl {

// Makes a TLS client context check the server's certificate: against the system's trusted
// authorities (or the authorities of one file), at a given moment, and for the host each connection
// is meant for. A certificate that does not verify fails the handshake, so nothing (credentials
// included) is sent to that server; Failure() then gives OpenSSL's reason. One verifier per context
// and run; its connections are made one after the other on the thread that owns it.
class CertificateVerifier {
 public:
  // Replaces the context's trusted authorities (trustedFile empty: OpenSSL's default paths) and its
  // verification. verifyAt: the moment certificates must be valid at, in seconds since the Unix
  // epoch. Throws std::runtime_error when the authorities cannot be loaded.
  CertificateVerifier(Poco::Net::Context& context, const std::string& trustedFile, std::int64_t verifyAt);
  ~CertificateVerifier();
  CertificateVerifier(const CertificateVerifier&) = delete;
  CertificateVerifier& operator=(const CertificateVerifier&) = delete;

  // Before each connection: the host (a DNS name or an IP address) its certificate must name; forgets
  // the failure of an earlier connection.
  void ExpectHost(const std::string& host);
  // After a connection: "" when its certificate verified, else "certificate verify failed: <reason>".
  std::string Failure() const;

 private:
  static int Callback(int ok, X509_STORE_CTX* store);
  SSL_CTX* context_;
  int error_ = 0;
};

}  // namespace orl
