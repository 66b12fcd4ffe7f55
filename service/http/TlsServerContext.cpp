/*
 * Builds an OpenSSL server context in steps: protocol and cipher limits, the certificate, the key
 * checked against it, and finally the fingerprint. The new object owns the context from the moment
 * it exists, so a throw in any later step frees it through the destructor. Error texts come from
 * OpenSSL's per-thread error queue, which is emptied at the start so that older failures are not
 * reported.
 */
#include "service/http/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace orl {
namespace {

// Reports the oldest queued error and drops the rest, so they cannot be mistaken for the result of
// a later call.
std::string LastError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Writes each byte as two digits, high half first: 0x0A becomes "0A". The 32 bytes give 95
// characters with their colons; a failed digest gives an empty string.
std::string Sha256Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::shared_ptr<TlsServerContext> TlsServerContext::FromFiles(const std::string& certificateFile,
                                                              const std::string& keyFile) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<TlsServerContext> made(new TlsServerContext());
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("no TLS context could be made: " + LastError());
  made->ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes may stop half-way and go on from a buffer elsewhere; idle connections give their buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_cipher_list(ctx, kCiphers12) != 1 || SSL_CTX_set1_groups_list(ctx, kGroups) != 1)
    throw std::runtime_error("the TLS ciphers cannot be set: " + LastError());
  static const unsigned char kSessionContext[] = "orl-web";
  // The length leaves out the terminating zero: 7 bytes of the array's 8.
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1)
    throw std::runtime_error(certificateFile + ": no certificate could be read: " + LastError());
  EVP_PKEY* key = nullptr;
  // A file that cannot be opened leaves key null and so ends in the same throw as one without a
  // readable key. The "e" closes the descriptor on exec.
  if (FILE* file = std::fopen(keyFile.c_str(), "re")) {
    key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
  }
  if (!key) throw std::runtime_error(keyFile + ": no private key could be read: " + LastError());
  // Compared before use, so that a mismatched pair gets its own message naming both files.
  const bool belongs = X509_check_private_key(SSL_CTX_get0_certificate(ctx), key) == 1;
  const bool used = belongs && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context holds its own reference once it has accepted the key, so this one is released on
  // every path, before the throws below.
  EVP_PKEY_free(key);
  if (!belongs) throw std::runtime_error(keyFile + ": the key does not belong to the certificate " + certificateFile);
  if (!used) throw std::runtime_error(keyFile + ": the key cannot be used: " + LastError());
  // The get0 call only lends the certificate; it must not be freed here.
  made->fingerprint_ = Sha256Fingerprint(SSL_CTX_get0_certificate(ctx));
  return made;
}

// SSL_CTX_free ignores null, which is what ctx_ still holds when SSL_CTX_new failed.
TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

}  // namespace orl
