#include <chrono>
#include <memory>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/net/RunDeadline.h"
#include "service/net/SslClientSetup.h"
#include "service/net/UserAgent.h"
#include "service/probes/ProbeText.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {
namespace {

constexpr int kMaxRedirects = 10;
// Bytes of a response body read for the text conditions; reading stops there, so a body that never
// ends (a stream) cannot hold the run. The conditions are judged on this much.
constexpr std::size_t kMaxBodyBytes = 8u << 20;

// A reply outside 2xx that is not a followed redirect; what() is the reply's status line.
class HttpStatusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Credentials {
  std::string user;
  std::string password;
};

// The URL to request first: ADDRESS ("http://" assumed when it names no scheme), "https" when USE_SSL
// is set, PORT when the URL names no port, user name and password from the test when the URL has none.
Poco::URI FirstUrl(const TestFields& t, Credentials& credentials) {
  std::string address = Poco::trim(t.ADDRESS);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  Poco::URI uri(address);
  if (t.USE_SSL) uri.setScheme("https");
  if (uri.getSpecifiedPort() == 0 && t.PORT > 0 && t.PORT <= 65535) uri.setPort(static_cast<unsigned short>(t.PORT));
  const std::string userInfo = uri.getUserInfo();
  const auto colon = userInfo.find(':');
  credentials.user = userInfo.substr(0, colon);
  if (credentials.user.empty()) credentials.user = t.USERNAME;
  credentials.password = colon == std::string::npos ? t.PASSWORD : userInfo.substr(colon + 1);
  return uri;
}

bool SameOrigin(const Poco::URI& a, const Poco::URI& b) {
  return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
         a.getPort() == b.getPort();
}

std::string HostHeader(const Poco::URI& uri) {
  std::string host = uri.getHost();
  if (host.find(':') != std::string::npos) {
    host.insert(host.begin(), '[');
    host.push_back(']');
  }
  if (uri.getSpecifiedPort() != 0 && uri.getPort() != (uri.getScheme() == "https" ? 443 : 80)) {
    host.push_back(':');
    host.append(std::to_string(uri.getPort()));
  }
  return host;
}

// Requests url with GET, following redirects over the layer each URL's scheme asks for, and returns
// the body of the final 2xx reply. Throws on any failure (HttpStatusError for a status).
std::string Fetch(Poco::URI url, const Credentials& credentials, const ProbeEnvironment& env,
                  Poco::Net::Context::Ptr& tls) {
  const Poco::URI first = url;
  const auto us = [](int ms) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000); };
  for (int redirects = 0;; ++redirects) {
    const std::string scheme = Poco::toLower(url.getScheme());
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (scheme == "https") {
      if (!tls) tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
      session = std::make_unique<Poco::Net::HTTPSClientSession>(url.getHost(), url.getPort(), tls);
    } else if (scheme == "http") {
      session = std::make_unique<Poco::Net::HTTPClientSession>(url.getHost(), url.getPort());
    } else {
      throw Poco::UnknownURISchemeException(url.getScheme());
    }
    session->setTimeout(us(env.connectTimeoutMs), us(env.httpReadTimeoutMs), us(env.httpReadTimeoutMs));

    std::string target = url.getPathAndQuery();
    if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(HostHeader(url));
    request.set("User-Agent", HttpUserAgent());
    request.set("Accept", "*/*");
    // The test's credentials go only to the first site; a redirect elsewhere gets those of its own URL.
    Credentials use;
    if (redirects == 0) {
      use = credentials;
    } else if (!url.getUserInfo().empty()) {
      const std::string info = url.getUserInfo();
      const auto colon = info.find(':');
      use.user = info.substr(0, colon);
      if (colon != std::string::npos) use.password = info.substr(colon + 1);
    } else if (SameOrigin(url, first)) {
      use = credentials;
    }
    if (!Poco::trim(use.user).empty()) Poco::Net::HTTPBasicCredentials(use.user, use.password).authenticate(request);
    session->sendRequest(request);
    WatchUntilRunDeadline(session->socket());  // connected now

    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    body.exceptions(std::ios::badbit);  // a read failure (time-out, reset) is a failed request
    const int status = response.getStatus();
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && response.has("Location")) {
      if (redirects >= kMaxRedirects) throw Poco::Net::HTTPException("Too many redirects");
      url.resolve(response.get("Location"));
      continue;
    }
    if (status < 200 || status > 299) {
      throw HttpStatusError(response.getVersion() + " " + std::to_string(status) + " " + response.getReason());
    }
    std::string text;
    char buf[16384];
    while (text.size() < kMaxBodyBytes) {
      body.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, kMaxBodyBytes - text.size())));
      const auto n = static_cast<std::size_t>(body.gcount());
      if (n == 0) break;
      text.append(buf, n);
    }
    return text;
  }
}

}  // namespace

int HttpTestPort(const TestFields& test) {
  try {
    Credentials ignored;
    return FirstUrl(test, ignored).getPort();
  } catch (...) {
    return 0;
  }
}

ProbeResult HttpProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  ProbeResult result{0, std::nullopt};
  std::string body;
  try {
    Credentials credentials;
    Poco::URI url = FirstUrl(t, credentials);
    Poco::Net::Context::Ptr tls;
    if (Poco::icompare(url.getScheme(), "https") == 0) {
      try {
        tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
      } catch (const SslSetupError& e) {
        return {1, e.what()};  // the TLS layer is missing: the test fails
      }
    }
    const auto start = std::chrono::steady_clock::now();
    body = Fetch(url, credentials, env, tls);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (t.FAILCON == 3 && static_cast<double>(elapsedMs) > t.FAILCON_VALUE) result.code = 1;
  } catch (const std::exception& e) {
    // No response to judge: the check could not be made, whatever FAILCON asks.
    return {1, FailureText(e)};
  }
  if (t.FAILCON == 1 || t.FAILCON == 2) {
    const bool found = LowerText(body).find(LowerText(t.FAILCON_TEXT_VALUE)) != std::string::npos;
    result.code = (t.FAILCON == 1) == found ? 1 : 0;
    // Plain text: the pages escape the detail text where they show it.
    const std::string& text = t.FAILCON_TEXT_VALUE;
    result.detail = found ? "The text '" + text + "' was found in the response."
                          : "The text '" + text + "' was not found in the response.";
  }
  return result;
}

}  // namespace orl
