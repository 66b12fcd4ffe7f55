#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http/HttpIncomingRequest.h"

namespace orl {

class HttpSession;
class HttpSessionStore;

// The headers by which a browser tells where a request comes from; each empty when absent.
struct RequestSource {
  std::string secFetchSite;  // "Sec-Fetch-Site": "same-origin", "same-site", "cross-site" or "none"
  std::string origin;        // "Origin": scheme, host and port of the page that made the request
  std::string referer;       // "Referer": the URL of that page
  std::string host;          // "Host": the host and port the client addressed
};

// What the dispatcher and the pages use of one request: the method, the URL-decoded path without
// the query, the parameters (the pairs of an application/x-www-form-urlencoded body first, then the
// query string's; values decoded), the Basic credentials, and the browser's session. Used by the
// one request thread that handles it.
class WebRequest {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;
  static constexpr std::size_t kMaxBodyBytes = HttpHeadLimits{}.maxBodyBytes;
  static constexpr std::size_t kMaxParams = 10000;

  // Reads a complete request of the web server (its head already checked by ParseRequestHead, its
  // body whole). Throws HttpError: 400 for a malformed path, 413 for more than kMaxParams parameters.
  static WebRequest FromHttp(const HttpIncomingRequest& http, HttpSessionStore& sessions);

  // A request made up directly (tests). sessions may be null: Session() then keeps a private one.
  // Its client address is 127.0.0.1 until SetClientAddress says otherwise.
  WebRequest(std::string method, std::string path, Params params, std::string user = {},
             std::string password = {}, HttpSessionStore* sessions = nullptr, std::string sessionCookie = {});

  const std::string& Method() const { return method_; }
  // Whether the request may store or change anything: only a POST may (GET and HEAD are safe).
  bool IsPost() const { return method_ == "POST"; }
  // The URL-decoded path, without the query.
  const std::string& Path() const { return path_; }
  // The path in lower case (ASCII letters); routes are matched on it.
  const std::string& LowerPath() const { return lowerPath_; }
  const Params& Parameters() const { return params_; }
  // The value of the first parameter of that name, compared without regard to case; empty when the
  // request has none.
  std::string Param(std::string_view name) const;
  // The request's body as sent (at most kMaxBodyBytes), and its content type in lower case without
  // parameters ("application/json"); empty when there is none.
  const std::string& Body() const { return body_; }
  const std::string& ContentType() const { return contentType_; }
  void SetBody(std::string body, std::string contentType) {
    body_ = std::move(body);
    contentType_ = std::move(contentType);
  }
  // The token of a Bearer authorization header ("Authorization: Bearer <token>"); empty when the
  // request has none.
  const std::string& BearerToken() const { return bearerToken_; }
  void SetBearerToken(std::string token) { bearerToken_ = std::move(token); }
  // User name and password of a Basic authorization header; empty when there is none.
  const std::string& UserName() const { return user_; }
  const std::string& Password() const { return password_; }
  // The numeric address of the client that sent the request ("127.0.0.1", "::1", "10.0.0.5").
  const std::string& ClientAddress() const { return clientAddress_; }
  void SetClientAddress(std::string address) { clientAddress_ = std::move(address); }
  // Where the browser says the request comes from (see CrossSite.h).
  const RequestSource& Source() const { return source_; }
  void SetSource(RequestSource source) { source_ = std::move(source); }

  // The request's session: the live session its cookie names, otherwise a new one that the response
  // hands to the browser (NewSessionId). On first use the request's user name is stored in it under
  // "UserName". Callers lock it (Lock()) around reading or writing values.
  HttpSession& Session();
  // The live session the cookie names, or null; never creates one.
  std::shared_ptr<HttpSession> ExistingSession() const;
  // The identifier of a session that Session() created for this request; empty otherwise.
  const std::string& NewSessionId() const { return newSessionId_; }

 private:
  std::string method_, path_, lowerPath_;
  Params params_;
  std::string user_, password_;
  std::string body_, contentType_, bearerToken_;
  std::string clientAddress_ = "127.0.0.1";
  RequestSource source_;
  HttpSessionStore* sessions_ = nullptr;
  std::string sessionCookie_;
  std::shared_ptr<HttpSession> session_;
  std::string newSessionId_;
};

// Appends the pairs of an application/x-www-form-urlencoded text ("a=1&b=x+y"): "+" is a blank,
// %XX a byte (a malformed escape stays as written), a pair without "=" has an empty value. Throws
// HttpError 413 when params would hold more than WebRequest::kMaxParams pairs.
void ParseUrlEncoded(std::string_view text, WebRequest::Params& params);

// The path of a request target ("/a%20b?x=1" gives "/a b"): an absolute URL's scheme and host are
// dropped, the query and fragment cut off, %XX decoded. Throws HttpError 400 for a malformed escape,
// a control character (bytes 0-31 and 127) anywhere in the target or %-encoded in the path, or a
// target that is no path (does not begin with "/").
std::string DecodeRequestPath(std::string_view target);

// User name and password of an Authorization header value ("Basic dXNlcjpwYXNz"); both empty when
// the value is not well-formed Basic credentials.
std::pair<std::string, std::string> ParseBasicAuthorization(const std::string& headerValue);

// The token of an Authorization header value ("Bearer abc.123"); empty when the value is no Bearer
// credential (the scheme compared without regard to case, blanks around the token dropped).
std::string ParseBearerAuthorization(const std::string& headerValue);

}  // namespace orl
