/*
 * Ties OpenSSL's certificate check to one object per context. The constructor installs the
 * authorities, the moment of validity and the callback; ExpectHost then sets the name before each
 * connection, and Callback records why a check failed for Failure to report.
 */
#include "service/probes/CertificateVerifier.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace orl {
namespace {

// The slot of a context that points to its verifier.
int VerifierIndex() {
  // Reserved once per process on first use; all contexts share the index, each with its own
  // pointer in it.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

CertificateVerifier::CertificateVerifier(Poco::Net::Context& context, const std::string& trustedFile,
                                         std::int64_t verifyAt)
    : context_(context.sslContext()) {
  X509_STORE* store = X509_STORE_new();
  if (!store) throw std::runtime_error("cannot create the store of trusted authorities");
  const bool loaded = trustedFile.empty() ? X509_STORE_set_default_paths(store) == 1
                                          : X509_STORE_load_file(store, trustedFile.c_str()) == 1;
  if (!loaded) {
    X509_STORE_free(store);
    // Leaves no old entry in the thread's error queue for a later OpenSSL call to pick up.
    ERR_clear_error();
    throw std::runtime_error("cannot load the trusted authorities" +
                             (trustedFile.empty() ? std::string() : " (" + trustedFile + ")"));
  }
  SSL_CTX_set_cert_store(context_, store);  // the context owns it now
  X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(context_), static_cast<time_t>(verifyAt));
  SSL_CTX_set_ex_data(context_, VerifierIndex(), this);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, &CertificateVerifier::Callback);
}

// The callback finds no verifier from here on instead of a destroyed one. The context must still
// exist at this point.
CertificateVerifier::~CertificateVerifier() { SSL_CTX_set_ex_data(context_, VerifierIndex(), nullptr); }

void CertificateVerifier::ExpectHost(const std::string& host) {
  error_ = 0;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context_);
  // An IP address must stand in the certificate as one; anything else is a DNS name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) {
    X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
  } else {
    ERR_clear_error();
    // Drops the address of an earlier connection, which would otherwise have to match as well.
    X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
}

std::string CertificateVerifier::Failure() const {
  if (error_ == 0) return {};
  return std::string("certificate verify failed: ") + X509_verify_cert_error_string(error_);
}

int CertificateVerifier::Callback(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<CertificateVerifier*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), VerifierIndex()))
                   : nullptr;
  // Keeps the first error only; returning 0 ends the handshake.
  if (self && self->error_ == 0) self->error_ = X509_STORE_CTX_get_error(store);
  return 0;
}

}  // namespace orl
