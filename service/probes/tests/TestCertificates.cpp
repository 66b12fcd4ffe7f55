/*
 * Makes elliptic-curve keys and X.509 certificates with OpenSSL and writes them as PEM files for
 * the TLS tests. Both public functions first make a CA, then sign server or client certificates
 * with its key, or let a certificate sign itself when no issuer is given. NewCertBetween builds
 * every certificate, and NewCert only supplies validity and names for the common cases. A failed
 * check throws, which leaves the files written so far in the folder.
 */
#include "service/probes/tests/TestCertificates.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orl::testing {
namespace {

// As deleters of the unique_ptr types below, these free the OpenSSL objects also when Check throws
// halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("prime256v1"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy (-1 appends it), so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate valid from notBefore to notAfter (seconds since the Unix epoch) naming altNames.
Cert NewCertBetween(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca,
                    std::int64_t notBefore, std::int64_t notAfter, const char* altNames) {
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  Check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(notBefore)) != nullptr, "notBefore");
  Check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notAfter)) != nullptr, "notAfter");
  X509_set_pubkey(cert.get(), key);
  // This name belongs to the certificate, so the entries added to it change the certificate
  // directly and it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orbeline tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate takes its own subject as issuer, so both name entries must be in
  // place before this copy.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  // A CA gets no alternative names; altNames is ignored for it.
  if (!ca) AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  // Signing comes last because the signature covers all fields and extensions set above. issuer
  // and issuerKey must be given together or both be null, or name and signature would disagree.
  Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

Cert NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca,
             bool expired = false) {
  const std::int64_t now = std::time(nullptr);
  const std::int64_t day = 3600L * 24;
  // A normal certificate starts an hour back, which tolerates a small clock difference, and lasts
  // 30 days. An expired one ran from 60 to 30 days ago, so it ended 2,592,000 seconds before now.
  return NewCertBetween(key, commonName, issuer, issuerKey, serial, ca, expired ? now - 60 * day : now - 3600,
                        expired ? now - 30 * day : now + 30 * day, "DNS:localhost,IP:127.0.0.1");
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open certificate file");
  // The result is kept until the file is closed, so a failed write does not leak the handle when
  // Check throws.
  const bool ok = PEM_write_X509(f, cert) == 1;
  std::fclose(f);
  Check(ok, "write certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key, const std::string& passPhrase) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open key file");
  // An empty pass phrase writes the key in the clear, which the server keys use. Otherwise it is
  // written as PKCS#8 encrypted with AES-256-CBC.
  const bool ok =
      passPhrase.empty()
          ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
          : PEM_write_PKCS8PrivateKey(f, key, EVP_aes_256_cbc(), passPhrase.data(),
                                      static_cast<int>(passPhrase.size()), nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "write key");
}

}  // namespace

void WriteTestCertificates(const std::string& folder, const std::string& passPhrase) {
  // The CA comes first because its name and key sign the client and server certificates. Those two
  // get different serial numbers, as certificates of one issuer must.
  const Key caKey = NewKey();
  const Cert ca = NewCert(caKey.get(), "Orbeline test CA", nullptr, nullptr, 1, true);
  const Key clientKey = NewKey();
  const Cert client = NewCert(clientKey.get(), "Orbeline test client", ca.get(), caKey.get(), 2, false);
  const Key serverKey = NewKey();
  const Cert server = NewCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 3, false);
  WriteCert(folder + "MorvantCACrt.pem", ca.get());
  WriteCert(folder + "IndyClientCrt.pem", client.get());
  WriteKey(folder + "IndyClientKey.pem", clientKey.get(), passPhrase);
  WriteCert(folder + "server.crt", server.get());
  WriteKey(folder + "server.key", serverKey.get(), "");
  // A server certificate nobody vouches for, and out of date.
  const Key strayKey = NewKey();
  const Cert stray = NewCert(strayKey.get(), "localhost", nullptr, nullptr, 4, false, true);
  WriteCert(folder + "untrusted.crt", stray.get());
  WriteKey(folder + "untrusted.key", strayKey.get(), "");
}

void WriteCertificateChecks(const std::string& folder, std::int64_t now, const std::vector<ServerCertificateRecipe>& recipes) {
  const std::int64_t day = 3600L * 24;
  const Key caKey = NewKey();
  // The validity counts from the caller's now, not the system clock. It reaches from 400 days
  // before to 4000 days after, so a recipe within that span fails or passes on its own dates and
  // not on the CA's.
  const Cert ca = NewCertBetween(caKey.get(), "Orbeline checks CA", nullptr, nullptr, 100, true, now - 400 * day,
                                 now + 4000 * day, "");
  WriteCert(folder + "checks-ca.crt", ca.get());
  long serial = 101;
  for (const auto& recipe : recipes) {
    const Key key = NewKey();
    // The common name is the same in every recipe; validity, altNames and signer make the
    // difference. A self-signed recipe passes null for both issuer arguments and still uses up a
    // serial number.
    const Cert cert = NewCertBetween(key.get(), "orbeline.test", recipe.selfSigned ? nullptr : ca.get(),
                                     recipe.selfSigned ? nullptr : caKey.get(), serial++, false, now + recipe.fromSeconds,
                                     now + recipe.untilSeconds, recipe.altNames.c_str());
    WriteCert(folder + recipe.name + ".crt", cert.get());
    WriteKey(folder + recipe.name + ".key", key.get(), "");
  }
}

}  // namespace orl::testing
