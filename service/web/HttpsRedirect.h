#pragma once

#include <optional>
#include <string>

#include "service/http/HttpAnswer.h"
#include "service/http/HttpRequestHead.h"

namespace orl {

// The rule for the plain web port while HttpsOnly is set: pages are sent on to the same path on the
// HTTPS port (the host the client asked for, the port replaced); the status feed the desktop client
// polls and "/metrics" stay on the plain port. Answers given over HTTPS then carry
// Strict-Transport-Security. Pure functions; any thread.
class HttpsRedirect {
 public:
  static constexpr const char* kStrictTransportSecurity = "max-age=31536000";

  // Whether a request for this lower-case, decoded path is still served on the plain port.
  static bool StaysOnHttp(const std::string& lowerPath);
  // The answer for a request that came on the plain port while HttpsOnly is set with the HTTPS port
  // httpsPort: a redirect (301 for GET and HEAD, 308 for the rest, which keeps the method and body),
  // 400 when the Host header is missing or no host name; nothing when the request stays on HTTP.
  static std::optional<HttpAnswer> ForPlainRequest(const HttpRequestHead& head, int httpsPort);
  // The redirect's location: "https://host:httpsPort" + target; empty when the Host header names
  // no usable host.
  static std::string Location(const std::string& hostHeader, const std::string& target, int httpsPort);
  // Adds Strict-Transport-Security to an answer given over HTTPS.
  static void MarkSecureAnswer(HttpAnswer& answer);
};

}  // namespace orl
