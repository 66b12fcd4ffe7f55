/*
 * Builds a TLS client context that checks the server's chain and host name. The trusted roots come
 * from one source only: the default ones when caFile is empty, otherwise caFile alone.
 */
#include "service/net/VerifyingClientContext.h"

#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/NetSSL.h>

#include "service/net/SslClientSetup.h"

namespace orl {

Poco::Net::Context::Ptr MakeVerifyingClientContext(const std::string& caFile) {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  Poco::Net::Context::Params params;
  params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;  // the client checks the server's chain
  params.loadDefaultCAs = caFile.empty();
  params.caLocation = caFile;
  try {
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->enableExtendedCertificateVerification(true);  // the certificate must name the host
    return context;
  } catch (const Poco::Exception& e) {
    // The file is named in the text only when one was given.
    throw SslSetupError(e.displayText() + (caFile.empty() ? std::string() : " (" + caFile + ")"));
  }
}

}  // namespace orl
