// The request reader's header fields: the session cookie, Basic credentials and the headers that say
// where a request comes from (the framing of Content-Length and Transfer-Encoding is the request
// head's, see RequestHeadFuzz.cpp). The input holds header values separated by NUL bytes.
#include <Poco/Base64Encoder.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "service/http/HttpIncomingRequest.h"
#include "service/http/HttpSessionStore.h"
#include "service/web/CrossSite.h"
#include "service/web/HttpError.h"
#include "service/web/WebRequest.h"

namespace {

std::vector<std::string> Fields(std::string_view in) {
  std::vector<std::string> out;
  for (;;) {
    const auto [head, rest] = orl::fuzz::SplitAtNul(in);
    out.emplace_back(head);
    if (head.size() == in.size()) break;
    in = rest;
  }
  while (out.size() < 6) out.emplace_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> f = Fields(std::string_view(reinterpret_cast<const char*>(data), size));

  // The session cookie, read as the reader reads it: a request naming an unknown session gets a new
  // one and never finds one.
  {
    orl::HttpIncomingRequest http;
    http.head.method = "GET";
    http.head.target = "/";
    http.head.headers.emplace_back("Cookie", f[0]);
    http.clientAddress = "127.0.0.1";
    orl::HttpSessionStore sessions;
    try {
      orl::WebRequest request = orl::WebRequest::FromHttp(http, sessions);
      FUZZ_CHECK(request.ExistingSession() == nullptr, "an empty store has no session to find");
    } catch (const orl::HttpError&) {
    }
  }

  // Basic credentials: what is read, encoded again, reads back the same.
  const auto [user, password] = orl::ParseBasicAuthorization(f[1]);
  if (!user.empty() || !password.empty()) {
    FUZZ_CHECK(user.find(':') == std::string::npos, "the user name ends at the first colon");
    std::ostringstream b64;
    Poco::Base64Encoder encoder(b64, Poco::BASE64_NO_PADDING);
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ':' << password;
    encoder.close();
    const auto again = orl::ParseBasicAuthorization("Basic " + b64.str());
    FUZZ_CHECK(again.first == user && again.second == password, "credentials read back unchanged");
  }

  // Where the request comes from.
  orl::RequestSource source{f[2], f[3], f[4], f[5]};
  (void)orl::IsCrossSite(source);
  source.secFetchSite.clear();
  const bool crossSite = orl::IsCrossSite(source);
  if (source.origin.empty() && source.referer.empty()) FUZZ_CHECK(!crossSite, "no source headers: same site");

  return 0;
}
