#pragma once

#include <Poco/Net/Context.h>

#include "service/core/TestFields.h"

namespace orl {

// What one probe is asked to check: a copy of the test's fields taken when the run began, the TLS
// context when USE_SSL asks for one and the kind speaks TLS (else null), and the worker's number
// (0 from the web pages), whose lower 16 bits, when not 0, become the ping's echo sequence number.
struct ProbeRequest {
  const TestFields& fields;
  Poco::Net::Context::Ptr tls;
  int sequence = 0;
};

}  // namespace orl
