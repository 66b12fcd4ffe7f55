/*
 * Makes the TLS material the tests need: a throwaway certificate with its key on disk, and Poco
 * contexts for the two ends of a connection. MakeSelfSignedCertificate has to run first, since it
 * fills in the two paths that ServerContext then loads. Both contexts switch off peer verification
 * and the default CAs, so a certificate that no authority has signed doesn't stop the handshake.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>

namespace orl::testing {

// A self-signed certificate for 127.0.0.1 with its key, written as PEM files into folder (made
// fresh for every test run, valid for one day).
inline void MakeSelfSignedCertificate(const std::string& folder, std::string& certFile, std::string& keyFile) {
  certFile = folder + "/server.crt";
  keyFile = folder + "/server.key";
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("prime256v1"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  // X.509 versions count from zero, so 2 means a v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so the certificate is already valid when it is used at once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate, which keeps ownership, so it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. The signature covers all these fields, so they
  // must be set before X509_sign.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
  FILE* f = std::fopen(certFile.c_str(), "w");
  PEM_write_X509(f, cert.get());
  std::fclose(f);
  f = std::fopen(keyFile.c_str(), "w");
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

inline Poco::Net::Context::Ptr ServerContext(const std::string& certFile, const std::string& keyFile) {
  Poco::Net::initializeSSL();
  Poco::Net::Context::Params params;
  params.certificateFile = certFile;
  params.privateKeyFile = keyFile;
  params.verificationMode = Poco::Net::Context::VERIFY_NONE;
  params.loadDefaultCAs = false;
  return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
}

// A client context that trusts anything, as the actions' own set-up does.
inline Poco::Net::Context::Ptr PlainClientContext() {
  Poco::Net::initializeSSL();
  Poco::Net::Context::Params params;
  params.verificationMode = Poco::Net::Context::VERIFY_NONE;
  params.loadDefaultCAs = false;
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
}

}  // namespace orl::testing
