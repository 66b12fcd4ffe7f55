/*
 * Extracts the expiry time and both names from an X.509 certificate. Names are printed through an
 * in-memory BIO, and a name that cannot be printed becomes an empty string.
 */
#include "service/probes/ServerCertificate.h"

#include <ctime>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>

#include "common/DateTime.h"

namespace orl {
namespace {

std::string OneLine(const X509_NAME* name) {
  if (!name) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  // The data pointer refers to memory the BIO owns, so the text is copied before out frees it.
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

TestCertificate ServerCertificateFacts(const X509* certificate) {
  TestCertificate facts;
  if (!certificate) return facts;
  std::tm utc{};
  if (const ASN1_TIME* notAfter = X509_get0_notAfter(certificate); notAfter && ASN1_TIME_to_tm(notAfter, &utc) == 1) {
    // timegm reads the fields as UTC, whatever the local time zone.
    const std::int64_t seconds = timegm(&utc);
    facts.NOT_AFTER = DateTimeFromUnixMicros(seconds * 1000000);
  }
  facts.SUBJECT = OneLine(X509_get_subject_name(certificate));
  facts.ISSUER = OneLine(X509_get_issuer_name(certificate));
  return facts;
}

}  // namespace orl
