#pragma once

#include <string>

#include <Poco/Net/Context.h>

namespace orl {

// A TLS client context that checks the server: the certificate chain must lead to a trusted root
// (the system's trust store, or only caFile when it is not empty) and the certificate must name the
// host that was asked for (loopback names excepted, as the TLS library does). No client certificate.
// For connections that carry secrets to services on the internet (the webhook action); the older
// actions and the probes keep MakeSslClientContext. Throws SslSetupError when the context cannot be
// made (an unreadable caFile among others). Any thread; each call builds its own context.
Poco::Net::Context::Ptr MakeVerifyingClientContext(const std::string& caFile = "");

}  // namespace orl
