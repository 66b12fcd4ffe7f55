#include "service/actions/HttpAction.h"

#include <exception>
#include <istream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "common/Text.h"
#include "service/actions/NetMessageAction.h"
#include "service/net/FailureText.h"
#include "service/net/SslClientSetup.h"
#include "service/net/UserAgent.h"

namespace orl {
namespace {

// Redirects followed for one request before it counts as failed.
constexpr int kMaxRedirects = 10;
// Part of a response body kept for the last message; the rest is not read.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Target {
  Poco::URI uri;           // scheme, host and port of the server
  std::string pathEtc;     // request target: path and query
  std::string user;        // Basic credentials; used when user is not blank
  std::string password;
};

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

bool SameOrigin(const Poco::URI& a, const Poco::URI& b) {
  return Lower(a.getScheme()) == Lower(b.getScheme()) && Lower(a.getHost()) == Lower(b.getHost()) &&
         a.getPort() == b.getPort();
}

// Parses the action's URL. Throws on a URL that cannot be used.
Target ParseTarget(const std::string& url) {
  Target t;
  t.uri = Poco::URI(url);
  const std::string scheme = Lower(t.uri.getScheme());
  if (scheme != "http" && scheme != "https") throw HttpError("Unsupported URL: " + url);
  if (t.uri.getHost().empty()) throw HttpError("No host in URL: " + url);
  t.uri.setScheme(scheme);
  // getPort() already gives 80 or 443 when the URL names no port.
  // User name and password may carry percent-encoded characters (":" or "@" among them).
  const std::string info = t.uri.getUserInfo();
  const auto colon = info.find(':');
  Poco::URI::decode(info.substr(0, colon), t.user);
  if (colon != std::string::npos) Poco::URI::decode(info.substr(colon + 1), t.password);
  t.pathEtc = t.uri.getPathAndQuery();  // fragments are never sent
  if (t.pathEtc.empty() || t.pathEtc.front() != '/') t.pathEtc = "/" + t.pathEtc;
  return t;
}

std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(const ActionEnvironment& env, const Poco::URI& uri) {
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (uri.getScheme() == "https") {
    Poco::Net::Context::Ptr context =
        env.makeSslContext ? env.makeSslContext() : MakeSslClientContext(env.programFolder, env.sslKeyPassPhrase);
    session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), context);
  } else {
    session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
  }
  const Poco::Timespan connect(static_cast<long>(env.connectTimeoutMs) * 1000);
  const Poco::Timespan io(static_cast<long>(env.httpReadTimeoutMs) * 1000);
  session->setTimeout(connect, io, io);
  return session;
}

// Sends one request (a form POST when form is set, else a GET), following redirects, and returns the
// body of a successful answer. Throws on a network failure or an answer other than 2xx.
std::string Request(const ActionEnvironment& env, const Target& target, Poco::Net::HTMLForm* form) {
  const std::string userAgent = env.userAgent.empty() ? HttpUserAgent() : env.userAgent;
  Poco::URI uri = target.uri;
  std::string pathEtc = target.pathEtc;
  bool post = form != nullptr;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto session = OpenSession(env, uri);
    Poco::Net::HTTPRequest request(post ? Poco::Net::HTTPRequest::HTTP_POST : Poco::Net::HTTPRequest::HTTP_GET,
                                   pathEtc, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("User-Agent", userAgent);
    // Credentials from the URL go only to the server that URL names, not to where it redirects.
    if (!IsBlank(target.user) && SameOrigin(uri, target.uri))
      Poco::Net::HTTPBasicCredentials(target.user, target.password).authenticate(request);
    if (post) {
      form->prepareSubmit(request);
      std::ostream& out = session->sendRequest(request);
      form->write(out);
    } else {
      session->sendRequest(request);
    }
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    const int status = response.getStatus();
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (!response.has("Location")) throw HttpError("HTTP/1.1 " + std::to_string(status) + " " + response.getReason());
      uri.resolve(response.get("Location"));
      uri.setScheme(Lower(uri.getScheme()));
      if (uri.getScheme() != "http" && uri.getScheme() != "https")
        throw HttpError("Unsupported redirect to " + uri.toString());
      uri.setUserInfo("");
      pathEtc = uri.getPathAndQuery();
      if (pathEtc.empty() || pathEtc.front() != '/') pathEtc = "/" + pathEtc;
      // As browsers do: 307 and 308 repeat the request as it was, the others continue with a GET.
      if (status != 307 && status != 308) post = false;
      continue;
    }
    std::string body;
    char buf[8192];
    while (body.size() < kMaxBodyBytes && in.read(buf, sizeof buf).gcount() > 0)
      body.append(buf, static_cast<std::size_t>(in.gcount()));
    if (body.size() > kMaxBodyBytes) body.resize(kMaxBodyBytes);
    if (status < 200 || status > 299)
      throw HttpError("HTTP/1.1 " + std::to_string(status) + " " + response.getReason());
    return body;
  }
  throw HttpError("Too many redirects");
}

}  // namespace

int SendHttpAction(const ActionEnvironment& env, std::string* lastMessage, const std::string& url,
                   const std::string& formFields) {
  auto fail = [&](const std::string& text) {
    if (lastMessage) *lastMessage = "http action failed, error: " + text;
    return 1;
  };
  auto answered = [&](const std::string& body) {
    if (lastMessage) *lastMessage = "http response: " + body;
    return 0;
  };
  try {
    const Target target = ParseTarget(url);
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_URL);
    for (const std::string& item : SplitRecipientList(formFields)) {
      const auto eq = item.find('=');
      form.add(item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1));
    }
    try {
      return answered(Request(env, target, &form));
    } catch (...) {
    }
    // The POST failed: the same fields as the query of a GET, which begins with "?&".
    std::ostringstream query;
    form.write(query);
    Target get = target;
    get.pathEtc += "?";
    if (!form.empty()) get.pathEtc += "&" + query.str();
    try {
      return answered(Request(env, get, nullptr));
    } catch (...) {
      return fail(FailureText(std::current_exception()));
    }
  } catch (...) {
    return fail(FailureText(std::current_exception()));
  }
}

}  // namespace orl
