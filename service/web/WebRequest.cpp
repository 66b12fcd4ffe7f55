/*
 * Turns a raw HTTP request into the form that pages work with. FromHttp drives the parsing: it
 * decodes the path, gathers form and query parameters, reads the credentials and the session
 * cookie, and passes them to the constructor. The free functions below it do the text work and
 * either throw HttpError or return an empty result, depending on whether the input spoils the
 * request. No session is opened while parsing; the first call of Session() does that through the
 * store, which the request holds by raw pointer and which must therefore outlive it.
 */
#include "service/web/WebRequest.h"

#include <algorithm>
#include <istream>

#include "service/http/HttpSession.h"
#include "service/http/HttpSessionStore.h"
#include "service/web/HttpError.h"

#include "common/Text.h"

namespace orl {
namespace {

// A control character (C0 or DEL): never part of a request target, raw or %-encoded in its path.
bool IsControl(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
  // the cast lets UTF-8 text through.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Gives -1 for a character that is no hex digit, so callers test the sign before they combine two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and never rescans its output: "a%2Bb+c" gives "a+b c", and "%2541" gives
// "%41". A stray percent sign is kept, so "100%" stays "100%".
std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Shifts A to Z only, whatever the locale, so the bytes of non-ASCII characters stay intact.
std::string AsciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 (padding optional); false for anything else.
bool Base64Decode(std::string_view in, std::string& out) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // One character left over from the groups of four carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return false;
  unsigned int acc = 0;
  int bits = 0;
  for (const char c : in) {
    const int v = Base64Value(c);
    if (v < 0) return false;
    // Old bits may run off the top of acc, as only the lowest ones are still needed. With "TWE"
    // (19, 22, 4), the second character makes 12 bits and yields 77, "M"; the third makes 10 and
    // yields 97, "a"; the last 2 bits are dropped.
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

// The result points into the caller's text and is valid only as long as that text.
std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

namespace {

// The value of the cookie of that name in the request's Cookie fields; empty when there is none.
std::string CookieValue(const HttpRequestHead& head, std::string_view name) {
  for (const auto& [field, value] : head.headers) {
    if (!IEquals(field, "Cookie")) continue;
    std::string_view rest(value);
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = TrimBlanks(rest.substr(0, semicolon));
      const std::size_t eq = pair.find('=');
      // The cookie name must match exactly, including case, and the first match wins. A piece
      // without "=" is skipped.
      if (eq != std::string_view::npos && TrimBlanks(pair.substr(0, eq)) == name) {
        std::string_view v = TrimBlanks(pair.substr(eq + 1));
        // The length test keeps a value that is a single quote character from being taken for a
        // quoted pair.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return {};
}

}  // namespace

void ParseUrlEncoded(std::string_view text, WebRequest::Params& params) {
  std::size_t pos = 0;
  // The last pair sets pos to size + 1, which ends the loop. Empty pairs, as in "a=1&&b=2" or
  // after a final "&", add nothing.
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      // Counts what params already holds, so a body and a query string read into the same list
      // share one limit.
      if (params.size() >= WebRequest::kMaxParams) throw HttpError(413, "Too many parameters");
      // Splits at the first "=" and before decoding: "a=b=c" gives "b=c" for a, and an encoded %3D
      // or %26 stays part of its name or value.
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) params.emplace_back(FormDecode(pair), std::string());
      else params.emplace_back(FormDecode(pair.substr(0, eq)), FormDecode(pair.substr(eq + 1)));
    }
    pos = amp + 1;
  }
}

std::string DecodeRequestPath(std::string_view target) {
  // A raw control character (a NUL would cut a file name short) makes the whole request line bad.
  if (std::any_of(target.begin(), target.end(), IsControl)) throw HttpError(400, "Bad Request");
  // An absolute URL (a request through a proxy): only the path counts.
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.empty() && target.front() != '/') {
    const std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // npos is the largest value, so min picks whichever mark comes first, and the whole target when
  // there is neither.
  target = target.substr(0, std::min(target.find('?'), target.find('#')));
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out += target[i];
      continue;
    }
    // An escape needs two more characters; "/a%4" ends too early. Unlike FormDecode, a bad escape
    // here fails the request.
    if (i + 2 >= target.size()) throw HttpError(400, "Bad Request");
    const int hi = HexValue(target[i + 1]), lo = HexValue(target[i + 2]);
    if (hi < 0 || lo < 0) throw HttpError(400, "Bad Request");
    const char c = static_cast<char>(hi * 16 + lo);
    // The check at the top saw only the raw text, where %00 is three harmless characters; the
    // decoded byte has to be tested again.
    if (IsControl(c)) throw HttpError(400, "Bad Request");
    out += c;
    i += 2;
  }
  if (out.empty() || out.front() != '/') throw HttpError(400, "Bad Request");
  return out;
}

std::pair<std::string, std::string> ParseBasicAuthorization(const std::string& headerValue) {
  std::string_view v(headerValue);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  const std::size_t space = v.find(' ');
  if (space == std::string_view::npos || !IEquals(v.substr(0, space), "Basic")) return {};
  std::string_view encoded = v.substr(space + 1);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded;
  if (!Base64Decode(encoded, decoded)) return {};
  // The first colon separates the two, so a password may contain colons but a user name may not.
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return {};
  return {decoded.substr(0, colon), decoded.substr(colon + 1)};
}

// The body is read before the query string, and Param() returns the first match, so a form field
// wins over a query parameter of the same name.
WebRequest WebRequest::FromHttp(const HttpIncomingRequest& http, HttpSessionStore& sessions) {
  const HttpRequestHead& head = http.head;
  const std::string path = DecodeRequestPath(head.target);
  Params params;
  std::string type;
  if (!http.body.empty()) {
    type = AsciiLower(head.Header("Content-Type"));
    // Cuts parameters such as "; charset=utf-8", which would defeat the comparison below; without
    // a semicolon, npos keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "application/x-www-form-urlencoded") ParseUrlEncoded(http.body, params);
  }
  const std::string& uri = head.target;
  if (const std::size_t q = uri.find('?'); q != std::string::npos) {
    const std::size_t hash = uri.find('#', q);
    ParseUrlEncoded(std::string_view(uri).substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1),
                    params);
  }
  std::pair<std::string, std::string> credentials;
  if (head.HasHeader("Authorization")) credentials = ParseBasicAuthorization(head.Header("Authorization"));
  WebRequest request(head.method, path, std::move(params), std::move(credentials.first),
                     std::move(credentials.second), &sessions, CookieValue(head, HttpSessionStore::kCookieName));
  request.SetClientAddress(http.clientAddress);
  if (!http.body.empty()) request.SetBody(http.body, std::move(type));
  // The same header goes through both parsers; the schemes exclude each other, so at most one of
  // them gives a result.
  if (head.HasHeader("Authorization")) request.SetBearerToken(ParseBearerAuthorization(head.Header("Authorization")));
  RequestSource source;
  source.secFetchSite = head.Header("Sec-Fetch-Site");
  source.origin = head.Header("Origin");
  source.referer = head.Header("Referer");
  source.host = head.Header("Host");
  request.SetSource(std::move(source));
  return request;
}

// lowerPath_ is built from the member path_, since the parameter has been moved from by then. This
// relies on path_ being declared before lowerPath_.
WebRequest::WebRequest(std::string method, std::string path, Params params, std::string user, std::string password,
                       HttpSessionStore* sessions, std::string sessionCookie)
    : method_(std::move(method)),
      path_(std::move(path)),
      lowerPath_(AsciiLower(path_)),
      params_(std::move(params)),
      user_(std::move(user)),
      password_(std::move(password)),
      sessions_(sessions),
      sessionCookie_(std::move(sessionCookie)) {}

std::string WebRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : params_)
    if (IEquals(n, name)) return v;
  return {};
}

// Keeps the session in session_, so later calls return the same object without asking the store
// again, and the reference stays valid for the life of the request.
HttpSession& WebRequest::Session() {
  if (!session_) {
    bool created = false;
    if (sessions_) {
      session_ = sessions_->Acquire(sessionCookie_, &created);
    } else {
      // Without a store, created stays false, so NewSessionId() remains empty for this private
      // session.
      session_ = std::make_shared<HttpSession>("00000000000000000000000000000000");
    }
    if (created) newSessionId_ = session_->Id();
    // The user name is kept for the session's pages; the password is never stored.
    std::lock_guard lock(session_->Lock());
    // Also runs for a session found by its cookie, so the name is replaced by this request's;
    // without Basic credentials it becomes empty.
    session_->SetValue("UserName", user_);
  }
  return *session_;
}

// Once Session() has run, this returns its session, even a newly created one. Otherwise it looks
// up the cookie without keeping the result or storing a user name.
std::shared_ptr<HttpSession> WebRequest::ExistingSession() const {
  if (session_) return session_;
  return sessions_ ? sessions_->Find(sessionCookie_) : nullptr;
}

}  // namespace orl

namespace orl {

std::string ParseBearerAuthorization(const std::string& headerValue) {
  std::string_view v(headerValue);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  constexpr std::string_view kScheme = "bearer";
  // The length test comes first because v[kScheme.size()] is read afterwards. The blank is
  // required, so "Bearerabc" is no Bearer credential.
  if (v.size() <= kScheme.size() || AsciiLower(std::string(v.substr(0, kScheme.size()))) != kScheme ||
      (v[kScheme.size()] != ' ' && v[kScheme.size()] != '\t'))
    return {};
  v.remove_prefix(kScheme.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace orl
