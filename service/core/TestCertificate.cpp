/*
 * Turns a certificate's expiry into whole days left, a date and one readable line, computed from
 * the date-time doubles passed in.
 */
#include "service/core/TestCertificate.h"

#include <cmath>

#include "common/DateTime.h"

namespace orl {
namespace {

std::string Days(int days) { return std::to_string(days) + (days == 1 ? " day" : " days"); }

}  // namespace

int CertificateDaysLeft(double notAfter, double now) {
  // Half a second's slack against the rounding of date-time doubles.
  return static_cast<int>(std::floor(notAfter - now + kOneSecond / 2));
}

std::string CertificateDate(double notAfter) { return FormatDateTime(notAfter).substr(0, 10); }

std::string CertificateValidityText(const TestCertificate& certificate, double now) {
  if (!certificate.Recorded()) return {};
  const std::string date = CertificateDate(certificate.NOT_AFTER);
  if (certificate.NOT_AFTER <= now) {
    // Flooring comes before the sign change, so a started day counts in full: 1.5 days past gives
    // floor(-1.5) = -2, shown as "2 days ago".
    return "certificate expired " + date + " (" + Days(-CertificateDaysLeft(certificate.NOT_AFTER, now)) + " ago)";
  }
  return "certificate valid until " + date + " (" + Days(CertificateDaysLeft(certificate.NOT_AFTER, now)) + ")";
}

}  // namespace orl
