// The plain port under HttpsOnly: which requests are sent on to HTTPS and where to; and the session
// cookie's Secure attribute when the request came through TLS.
#include <gtest/gtest.h>

#include <string>

#include "service/http/HttpIncomingRequest.h"
#include "service/http/HttpRequestHead.h"
#include "service/web/HttpsRedirect.h"
#include "service/web/WebDispatcher.h"
#include "service/web/WebRoutes.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

// Builds the raw request text and runs it through the real parser, so the redirect rules see a
// parsed head. An empty host leaves the Host line out altogether instead of sending an empty one.
// EXPECT does not stop the helper, so a head that failed to parse is still returned to the caller.
HttpRequestHead Head(const std::string& method, const std::string& target, const std::string& host) {
  const std::string text =
      method + " " + target + " HTTP/1.1\r\n" + (host.empty() ? std::string() : "Host: " + host + "\r\n") + "\r\n";
  const HttpHeadParse parsed = ParseRequestHead(text);
  EXPECT_EQ(parsed.outcome, HttpHeadParse::Outcome::kComplete) << text;
  return parsed.head;
}

// Names are compared exactly, case included, and the first match wins. An absent header and an
// empty value both give "", so the 400 rows can expect an empty Location.
std::string HeaderOf(const HttpAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return {};
}

TEST(HttpsRedirect, PagesGoToTheSamePathOnTheHttpsPortWhileFeedAndMetricsStay) {
  struct Case {
    const char* method;
    const char* target;
    const char* host;
    int status;            // 0: served on the plain port
    const char* location;  // of a redirect
  } cases[] = {
      {"GET", "/main?selecteditem=%7Bx%7D", "monitor:1529", 301, "https://monitor:8443/main?selecteditem=%7Bx%7D"},
      {"GET", "/", "monitor", 301, "https://monitor:8443/"},
      {"HEAD", "/style.css", "10.0.0.5:80", 301, "https://10.0.0.5:8443/style.css"},
      {"GET", "/settings", "[fe80::1]:1529", 301, "https://[fe80::1]:8443/settings"},
      {"POST", "/login", "monitor:1529", 308, "https://monitor:8443/login"},
      {"GET", "http://monitor:1529/main", "monitor:1529", 301, "https://monitor:8443/main"},
      {"GET", "/getserverstatus", "monitor", 0, ""},
      {"GET", "/GetServerStatus?x=1", "monitor", 0, ""},
      {"GET", "/metrics", "monitor", 0, ""},
      {"GET", "/METRICS", "monitor", 0, ""},
      {"GET", "/metrics/other", "monitor", 301, "https://monitor:8443/metrics/other"},
      {"GET", "/api/v1/tests", "monitor", 301, "https://monitor:8443/api/v1/tests"},
      // No usable host: nothing to send the browser to, and never another authority.
      {"GET", "/main", "", 400, ""},
      {"GET", "/main", "evil.example@monitor", 400, ""},
      {"GET", "/main", "monitor/x", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host: " + c.host);
    // For "monitor:1529" the port of the Host header is dropped and 8443 put in, giving
    // monitor:8443, while path and query stay as sent. GET and HEAD get 301; POST gets 308, which
    // tells the client to repeat the same method and body.
    const auto answer = HttpsRedirect::ForPlainRequest(Head(c.method, c.target, c.host), 8443);
    // An empty optional means no redirect answer was made and the request is left to the plain
    // port.
    if (c.status == 0) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(HeaderOf(*answer, "Location"), c.location);
  }
}

TEST(HttpsRedirect, SecureAnswersCarryStrictTransportSecurity) {
  HttpAnswer answer;
  HttpsRedirect::MarkSecureAnswer(answer);
  EXPECT_EQ(HeaderOf(answer, "Strict-Transport-Security"), "max-age=31536000");
}

TEST(HttpsRedirect, TheSessionCookieIsSecureOnlyWhenSetOverTls) {
  testing::WebTestKernel web;
  const WebRoutes routes = DefaultRoutes();
  // Neither request sends a Cookie header, so both are given a new session and with it a
  // Set-Cookie to look at.
  for (const bool secure : {false, true}) {
    HttpIncomingRequest request;
    request.head = Head("GET", "/threadinfo", "localhost");
    request.clientAddress = "127.0.0.1";
    request.secure = secure;
    const HttpAnswer answer = HandleRequest(web.Kernel(), request, routes);
    const std::string cookie = HeaderOf(answer, "Set-Cookie");
    ASSERT_EQ(cookie.rfind("ORLSESSIONID=", 0), 0u) << cookie;
    // Comparing with secure checks both directions: the attribute must be there over TLS and
    // missing without it.
    EXPECT_EQ(cookie.find("; Secure") != std::string::npos, secure) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  }
}

}  // namespace
}  // namespace orl
