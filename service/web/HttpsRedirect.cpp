/*
 * Answers requests on the plain HTTP port by sending them to the same path over HTTPS.
 * ForPlainRequest returns nothing for the paths that stay on HTTP, a 400 when no usable host is
 * given, and otherwise a redirect built by Location.
 */
#include "service/web/HttpsRedirect.h"

#include "common/Text.h"
#include "service/web/HostPort.h"
#include "service/web/WebRequest.h"

namespace orl {
namespace {

// Letters, digits and the punctuation of names and addresses: nothing that could end the header or
// point the redirect at another authority.
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool HttpsRedirect::StaysOnHttp(const std::string& lowerPath) {
  // The first path matches as a prefix, the second only as a whole. The caller must pass lower
  // case.
  return lowerPath.rfind("/getserverstatus", 0) == 0 || lowerPath == "/metrics";
}

std::string HttpsRedirect::Location(const std::string& hostHeader, const std::string& target, int httpsPort) {
  const auto parsed = ParseHostPort(hostHeader, 80);
  if (!parsed || !PlainHost(parsed->host)) return {};
  // An absolute target ("http://host/x") keeps only its path.
  std::string path = target;
  if (path.empty() || path[0] != '/') {
    const std::size_t scheme = path.find("://");
    const std::size_t slash = scheme == std::string::npos ? std::string::npos : path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return "https://" + parsed->host + ":" + std::to_string(httpsPort) + path;
}

std::optional<HttpAnswer> HttpsRedirect::ForPlainRequest(const HttpRequestHead& head, int httpsPort) {
  std::string lower;
  try {
    // The decoded path serves only this comparison; the redirect carries the target as it was
    // sent.
    lower = Lower(DecodeRequestPath(head.target));
  } catch (...) {
    lower.clear();  // a malformed path is sent on like any page; the HTTPS port refuses it
  }
  if (StaysOnHttp(lower)) return std::nullopt;
  HttpAnswer answer;
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Content-Type", "text/html");
  const std::string location =
      head.HasHeader("Host") ? Location(head.Header("Host"), head.target, httpsPort) : std::string();
  if (location.empty()) {
    answer.status = 400;
    answer.reason = HttpReasonText(400);
    answer.body = "<html><head><title>Bad Request</title></head><body><h1>Bad Request</h1></body></html>";
    answer.close = true;
    return answer;
  }
  const bool safe = head.method == "GET" || head.method == "HEAD";
  // Clients may turn a POST into a GET after a 301, whereas a 308 makes them repeat the method and
  // body.
  answer.status = safe ? 301 : 308;
  answer.reason = HttpReasonText(answer.status);
  answer.headers.emplace_back("Location", location);
  answer.body = "<html><head><title>Moved</title></head><body><h1>This page is served over HTTPS</h1></body></html>";
  return answer;
}

// For answers sent over HTTPS; browsers ignore this header on plain HTTP.
void HttpsRedirect::MarkSecureAnswer(HttpAnswer& answer) {
  answer.headers.emplace_back("Strict-Transport-Security", kStrictTransportSecurity);
}

}  // namespace orl
