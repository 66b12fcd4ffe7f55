#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace orl {

// The web server's TLS settings and its certificate: TLS 1.2 and 1.3 only; for 1.2 only ECDHE with
// AES-GCM or ChaCha20-Poly1305, for 1.3 the library's suites; the curves X25519, P-256 and P-384; no
// compression, no renegotiation. Shared by every TLS connection; read-only once made (any thread).
class TlsServerContext {
 public:
  // The TLS 1.2 cipher list and the curves the server offers.
  static constexpr const char* kCiphers12 =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
  static constexpr const char* kGroups = "X25519:P-256:P-384";

  // Loads the certificate (a PEM chain, the server's first) and its private key (PEM, not encrypted).
  // Throws std::runtime_error naming the file at fault when a file cannot be read, is no
  // certificate or key, or the key does not belong to the certificate. Any thread.
  static std::shared_ptr<TlsServerContext> FromFiles(const std::string& certificateFile, const std::string& keyFile);

  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  SSL_CTX* Native() const { return ctx_; }
  // The SHA-256 fingerprint of the server's certificate, upper-case hex pairs joined by ':'.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  TlsServerContext() = default;
  SSL_CTX* ctx_ = nullptr;
  std::string fingerprint_;
};

}  // namespace orl
