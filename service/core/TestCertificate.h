#pragma once

#include <string>

namespace orl {

// What the last HTTPS run of a test saw of the server's certificate, kept in table TEST_CERTIFICATE
// beside the test's row (TEST keeps its columns). Dates are date-time doubles; NOT_AFTER 0 means no
// certificate was recorded yet. A plain value.
struct TestCertificate {
  double NOT_AFTER = 0;  // the certificate's expiry (notAfter)
  std::string SUBJECT;   // one-line subject name
  std::string ISSUER;    // one-line issuer name
  double CHECKED = 0;    // when the run that saw it ended

  bool Recorded() const { return NOT_AFTER != 0; }
  bool operator==(const TestCertificate&) const = default;
};

// Whole days from now until notAfter, rounded down; negative once it has passed. Pure; any thread.
int CertificateDaysLeft(double notAfter, double now);

// "2027-03-01": the date part of notAfter. Pure; any thread.
std::string CertificateDate(double notAfter);

// The line of a test's details: "certificate valid until 2027-03-01 (77 days)", "... (1 day)", or
// "certificate expired 2026-12-01 (14 days ago)"; empty when nothing is recorded. Plain text. Pure.
std::string CertificateValidityText(const TestCertificate& certificate, double now);

}  // namespace orl
