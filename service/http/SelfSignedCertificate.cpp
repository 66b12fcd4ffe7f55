/*
 * Returns the paths of a key and certificate in a folder, and makes both first unless both exist.
 * Making them runs in a fixed order: generate the key, fill in the certificate's fields and
 * extensions, sign it, then write the key and after it the certificate. Signing comes last because
 * it covers all the fields set before it. Every failure that is checked throws, and the smart
 * pointers then free the OpenSSL objects.
 */
#include "service/http/SelfSignedCertificate.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace orl {
namespace {

// Counts every year as 366 days, 316,224,000 seconds in all, so leap days cannot make it shorter
// than ten years.
constexpr long kValidSeconds = 10L * 366 * 24 * 3600;

// Carries the OpenSSL free function as a template argument, so the smart pointers below need no
// deleter passed to them.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Writes through a temporary file with mode, then renames it over path.
void WritePem(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write) {
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  // O_EXCL together with the unlink above ensures a new file: mode applies only on creation, so a
  // leftover file would keep its old permissions.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(temporary + ": " + std::strerror(errno));
  FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw std::runtime_error(temporary + ": " + std::strerror(errno));
  }
  const bool written = write(file);
  // fclose writes out what is still buffered, so a full disk may show only here. It runs even
  // after a failed write, to release the descriptor.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(path + ": cannot be written");
  }
}

std::string SubjectAltNames(const std::string& hostName) {
  std::string names;
  if (!hostName.empty() && hostName != "localhost" && hostName.find_first_of(", \t") == std::string::npos)
    names = "DNS:" + hostName + ",";
  return names + "DNS:localhost,IP:127.0.0.1,IP:::1";
}

}  // namespace

SelfSignedCertificate::Files SelfSignedCertificate::Ensure(const std::string& folder, const std::string& hostName) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  Files files{base + kCertificateName, base + kKeyName, false};
  // Existing files are returned by name without being opened; FromFiles of TlsServerContext is
  // what parses them.
  if (Exists(files.certificate) && Exists(files.key)) return files;

  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("no key could be made for the web server's certificate");
  CertPtr certificate(X509_new());
  if (!certificate) throw std::runtime_error("no certificate could be made");
  X509* cert = certificate.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit cleared the serial stays within 127 bits and its encoding within 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  // Starting an hour in the past lets clients whose clocks run slightly behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidSeconds);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  // A common name may have at most 64 characters. A longer host name is cut only here; the
  // alternative names get it whole.
  const std::string common = hostName.empty() ? "localhost" : hostName.substr(0, 64);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orbeline"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Needs a variable of its own, since the table below keeps only a pointer into it.
  const std::string altNames = SubjectAltNames(hostName);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, altNames.c_str()},
  };
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!extension) throw std::runtime_error(std::string("the certificate's extension cannot be made: ") + value);
    // The certificate stores a copy, so the extension is freed in each round.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert, key.get(), EVP_sha256()) == 0) throw std::runtime_error("the certificate cannot be signed");

  // The key first: a certificate without its key is made again at the next start.
  WritePem(files.key, 0600, [&](FILE* f) {
    // No cipher is given, so the key is stored unencrypted and can be loaded without a passphrase.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  WritePem(files.certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; });
  files.made = true;
  return files;
}

}  // namespace orl
