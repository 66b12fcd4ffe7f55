#pragma once

#include <optional>
#include <string>

#include "service/core/TestCertificate.h"

namespace orl {

// Outcome of one probe: the result code (0 passed, 1 fail condition met or not carried out), the new
// detail text (LAST_ERROR) when the probe explains itself, and the measured value (RESULT_VALUE) when
// the probe measures one, and the server certificate an HTTPS run saw (CHECKED is the runner's). What
// is absent leaves the record's field alone; the runner writes the rest.
struct ProbeResult {
  int code = 1;
  std::optional<std::string> detail;
  std::optional<double> value;
  std::optional<TestCertificate> certificate;
};

}  // namespace orl
