#pragma once

#include <openssl/x509.h>

#include "service/core/TestCertificate.h"

namespace orl {

// What a test keeps of a server certificate: notAfter as a local date-time, subject and issuer as one
// line each (RFC 2253 form). CHECKED is left 0 for the runner. A null certificate gives an empty
// value. Any thread.
TestCertificate ServerCertificateFacts(const X509* certificate);

}  // namespace orl
