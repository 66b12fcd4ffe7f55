/*
 * Builds a TLS client context and loads three PEM files into it in a fixed order: certificate
 * chain, private key, trusted roots. A failing OpenSSL step goes through Fail, which turns the
 * thread's newest queued error, or a fallback text when none is queued, into an SslSetupError
 * naming the file. Errors from Poco's own context constructor are translated to the same type, but
 * carry no file name.
 */
#include "service/net/SslClientSetup.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <Poco/Net/NetSSL.h>

namespace orl {
namespace {

// The most recent error of this thread's OpenSSL error queue, which is then emptied.
std::string TakeOpenSslError(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

[[noreturn]] void Fail(const char* fallback, const std::string& path) {
  throw SslSetupError(TakeOpenSslError(fallback) + " (" + path + ")");
}

// Supplies the pass phrase whenever the key file asks for one.
int PassPhraseCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  const auto* phrase = static_cast<const std::string*>(userdata);
  if (!phrase || size <= 0) return 0;
  // A phrase longer than OpenSSL's buffer is cut to size. No terminating null is written, since
  // the returned length tells OpenSSL where the phrase ends.
  const int n = static_cast<int>(std::min<std::size_t>(phrase->size(), static_cast<std::size_t>(size)));
  std::copy_n(phrase->data(), n, buf);
  return n;
}

// Lets unique_ptr release the handle on every way out, including the exception that Fail throws.
struct BioCloser {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyCloser {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

Poco::Net::Context::Ptr MakeSslClientContext(const std::string& programFolder, const std::string& passPhrase) {
  static std::once_flag once;
  // Concurrent first callers wait here until the library is initialised; later calls skip it.
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  // Drops errors that earlier work left on this thread; otherwise Fail could report one of them
  // when its own step queued none.
  ERR_clear_error();

  Poco::Net::Context::Params params;
  params.verificationMode = Poco::Net::Context::VERIFY_NONE;
  // Keeps the system's roots out, so that the roots loaded at the end are the only ones.
  params.loadDefaultCAs = false;
  Poco::Net::Context::Ptr context;
  try {
    // TLS_CLIENT_USE negotiates the highest version both sides speak.
    context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  } catch (const Poco::Exception& e) {
    throw SslSetupError(e.displayText());
  }
  context->enableExtendedCertificateVerification(false);
  SSL_CTX* ssl = context->sslContext();

  const std::string certPath = programFolder + kClientCertificateFile;
  // The certificate goes in before the key, because SSL_CTX_use_PrivateKey compares the key with
  // the certificate already set.
  if (SSL_CTX_use_certificate_chain_file(ssl, certPath.c_str()) != 1) Fail("cannot load the certificate", certPath);

  const std::string keyPath = programFolder + kClientKeyFile;
  std::unique_ptr<BIO, BioCloser> keyFile(BIO_new_file(keyPath.c_str(), "r"));
  if (!keyFile) Fail("cannot open the key file", keyPath);
  // A modifiable copy, because the callback's user data is a plain void pointer; it must live
  // until the key has been read.
  std::string phrase = passPhrase;
  std::unique_ptr<EVP_PKEY, KeyCloser> key(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, &PassPhraseCallback, &phrase));
  if (!key) Fail("cannot read the private key", keyPath);
  // The context takes its own reference to the key, so the local one may be freed on return.
  if (SSL_CTX_use_PrivateKey(ssl, key.get()) != 1) Fail("the private key does not match the certificate", keyPath);

  const std::string caPath = programFolder + kTrustedRootsFile;
  if (SSL_CTX_load_verify_locations(ssl, caPath.c_str(), nullptr) != 1) Fail("cannot load the trusted roots", caPath);
  return context;
}

}  // namespace orl
