#include <chrono>
#include <memory>
#include <optional>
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

#include "common/Clock.h"
#include "common/DateTime.h"
#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/net/RunDeadline.h"
#include "service/net/SslClientSetup.h"
#include "service/net/UserAgent.h"
#include "service/probes/CertificateVerifier.h"
#include "service/probes/ProbeText.h"
#include "service/probes/ProtocolProbes.h"
#include "service/probes/ServerCertificate.h"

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

// The fail condition that judges the server certificate's expiry.
constexpr int kCertificateExpiryFailcon = 4;

// FAILCON 4 on the certificate the run saw: fails when it has expired or expires within days days.
ProbeResult JudgeExpiry(const TestCertificate& certificate, double days, double now) {
  const std::string date = CertificateDate(certificate.NOT_AFTER);
  const int left = CertificateDaysLeft(certificate.NOT_AFTER, now);
  if (certificate.NOT_AFTER <= now) {
    return {1, "certificate expired " + date + ", " + std::to_string(-left) + (left == -1 ? " day" : " days") + " ago"};
  }
  const std::string text = "certificate expires " + date + ", in " + std::to_string(left) + (left == 1 ? " day" : " days");
  return {left < days ? 1 : 0, text};
}

// Requests url with GET, following redirects over the layer each URL's scheme asks for, and returns
// the body of the final 2xx reply. The certificate of the first connection, when it is TLS, goes to
// firstCertificate as soon as the connection stands; with a verifier every TLS connection's
// certificate must verify for its host. Throws on any failure (HttpStatusError for a status).
std::string Fetch(Poco::URI url, const Credentials& credentials, const ProbeEnvironment& env,
                  Poco::Net::Context::Ptr& tls, CertificateVerifier* verifier,
                  std::optional<TestCertificate>& firstCertificate) {
  const Poco::URI first = url;
  const auto us = [](int ms) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000); };
  for (int redirects = 0;; ++redirects) {
    const std::string scheme = Poco::toLower(url.getScheme());
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (scheme == "https") {
      if (!tls) tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
      if (verifier) verifier->ExpectHost(url.getHost());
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
    if (redirects == 0 && scheme == "https") {
      auto& secure = static_cast<Poco::Net::HTTPSClientSession&>(*session);
      firstCertificate = ServerCertificateFacts(secure.serverCertificate().certificate());
    }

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
  const double now = ProbeClock(env).Now();
  std::optional<TestCertificate> certificate;
  Poco::Net::Context::Ptr tls;
  std::unique_ptr<CertificateVerifier> verifier;
  try {
    Credentials credentials;
    Poco::URI url = FirstUrl(t, credentials);
    const bool secure = Poco::icompare(url.getScheme(), "https") == 0;
    if (t.FAILCON == kCertificateExpiryFailcon && !secure) return {1, "no certificate: the URL is not https"};
    // The layer is made at once when the test names https (a redirect to https makes it then).
    const bool needTls = secure || t.VERIFY_CERTIFICATE;
    if (needTls) {
      try {
        tls = MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
      } catch (const SslSetupError& e) {
        return {1, e.what()};  // the TLS layer is missing: the test fails
      }
    }
    if (t.VERIFY_CERTIFICATE)
      verifier = std::make_unique<CertificateVerifier>(*tls, env.trustedAuthoritiesFile, UnixSecondsFromDateTime(now));
    const auto start = std::chrono::steady_clock::now();
    body = Fetch(url, credentials, env, tls, verifier.get(), certificate);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (t.FAILCON == 3 && static_cast<double>(elapsedMs) > t.FAILCON_VALUE) result.code = 1;
  } catch (const std::exception& e) {
    // No response to judge: the check could not be made, whatever FAILCON asks. A certificate that
    // did not verify is named with OpenSSL's reason.
    const std::string refused = verifier ? verifier->Failure() : std::string();
    ProbeResult failed{1, refused.empty() ? FailureText(e) : refused};
    failed.certificate = certificate;
    return failed;
  }
  result.certificate = certificate;
  if (t.FAILCON == kCertificateExpiryFailcon) {
    if (!certificate || !certificate->Recorded()) return {1, "no certificate: the server sent none that could be read"};
    ProbeResult judged = JudgeExpiry(*certificate, t.FAILCON_VALUE, now);
    judged.certificate = certificate;
    return judged;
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
