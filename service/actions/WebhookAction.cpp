/*
 * Sends an action's webhook and turns the outcome into 0 or 1 with a message. RunWebhookAction
 * copies the action's call, fills the JSON body from the tags and puts a new transaction id into
 * the URL, then passes the call to SendWebhook. That function parses the headers, checks the
 * method and runs an Exchange, which sends the request and follows permitted redirects. One time
 * limit, started when the Exchange is built, covers all its hops. Inside the Exchange failures
 * travel as exceptions, which SendWebhook converts to text.
 */
#include "service/actions/WebhookAction.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "common/Guid.h"
#include "common/Text.h"
#include "common/UrlEncoding.h"
#include "service/actions/RunDueActions.h"
#include "service/actions/WebhookCheck.h"
#include "service/actions/WebhookPresets.h"
#include "service/core/ActionFields.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/core/TTestAction.h"
#include "service/net/FailureText.h"
#include "service/net/RunDeadline.h"
#include "service/net/UserAgent.h"
#include "service/net/VerifyingClientContext.h"

namespace orl {
namespace {

// Redirects followed per call, so a call makes at most six requests.
constexpr int kMaxRedirects = 5;
// Bytes of an answer's body kept for the failure text.
constexpr std::size_t kShownBodyBytes = 200;

// A number as JSON: plain decimal, "null" for what JSON cannot hold.
std::string JsonNumber(double v) { return nlohmann::json(v).dump(); }

// A new transaction id: the hex digits of a fresh GUID (letters and digits only, safe in a path).
std::string NewTransactionId() {
  std::string id;
  for (char c : NewGuid())
    if (std::isxdigit(static_cast<unsigned char>(c))) id += c;
  return id;
}

// Text of an answer for a failure: control characters (line breaks among them) become blanks.
std::string OneLine(std::string s) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below 0x20 and be blanked.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

// An IPv6 host gets brackets and the port appears only when it is not the scheme's default: "::1"
// with http and 8080 gives "[::1]:8080". Run also uses the result to build the base for relative
// redirects.
std::string HostHeader(const WebhookEndpoint& e) {
  std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  if (e.port != (e.scheme == "https" ? 443 : 80)) host += ":" + std::to_string(e.port);
  return host;
}

// One webhook request with the redirects it is allowed to follow, under one overall time limit.
class Exchange {
 public:
  // Keeps references to env, call and headers, so these must outlive the object. The time limit
  // starts here, not with the first request.
  Exchange(const ActionEnvironment& env, const WebhookCall& call,
           const std::vector<std::pair<std::string, std::string>>& headers)
      : env_(env), call_(call), headers_(headers),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(env.webhookTimeoutMs)) {}

  // Sends the call; returns the final status. Throws on a failure.
  int Run() {
    WebhookEndpoint at = ParseWebhookEndpoint(call_.url);
    // Redirect targets are compared with this starting point, not with the previous hop.
    const WebhookEndpoint first = at;
    std::string method = call_.method;
    bool withBody = true;
    // The loop has no end condition of its own; it is left by the return for a 2xx status or by an
    // exception.
    for (int hop = 0;; ++hop) {
      Poco::Net::HTTPResponse response;
      std::string body;
      Send(at, method, withBody, response, body);
      const int status = response.getStatus();
      // A redirect status without a Location header is not followed; it falls through to the check
      // below and fails as an ordinary non-2xx answer.
      if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
          response.has("Location")) {
        // hop counts from 0, so the redirect answered at hop 5 is the sixth and is refused.
        if (hop >= kMaxRedirects) throw WebhookError("Too many redirects");
        // The base is the current endpoint, so a relative Location works: "/v2" received from
        // "/hook" on port 8443 leads to "/v2" on the same scheme, host and port.
        Poco::URI next(at.scheme + "://" + HostHeader(at) + at.target);
        next.resolve(response.get("Location"));
        WebhookEndpoint to = ParseWebhookEndpoint(next.toString());
        // Headers may carry tokens: they go to no other host, and never in clear after https.
        if (Lower(to.host) != Lower(first.host))
          throw WebhookError("Redirect to another host not followed: " + to.host);
        if (first.scheme == "https" && to.scheme != "https")
          throw WebhookError("Redirect from https to http not followed");
        at = to;
        // 307 and 308 repeat the request unchanged. The others continue as a GET without a body,
        // and that holds for the remaining hops even if a later one answers 307.
        if (status != 307 && status != 308) {
          method = Poco::Net::HTTPRequest::HTTP_GET;
          withBody = false;
        }
        continue;
      }
      if (status < 200 || status > 299) {
        std::string text = "HTTP " + std::to_string(status) + " " + response.getReason();
        if (!body.empty()) text += ": " + OneLine(body);
        throw WebhookError(text);
      }
      return status;
    }
  }

  // Whether the overall limit has passed, and the failure text that says so.
  bool Expired() const { return deadline_.Expired(); }
  // Whole seconds are shown as such: 10000 gives "10 seconds", 1500 gives "1500 ms".
  std::string TimeoutText() const {
    const int ms = env_.webhookTimeoutMs;
    return "No answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
  }

 private:
  // Throws once the time is used up, so the timeouts computed from it do not start from zero or a
  // negative value. The result fits an int because the limit itself is one.
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw WebhookError(TimeoutText());
    return static_cast<int>(left.count());
  }

  // Makes one request on a session of its own. The session ends with this function, so the part of
  // the body that is wanted must be read before returning.
  void Send(const WebhookEndpoint& at, const std::string& method, bool withBody, Poco::Net::HTTPResponse& response,
            std::string& body) {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (at.scheme == "https") {
      // A context maker supplied by env takes precedence over the built-in verifying context.
      Poco::Net::Context::Ptr tls =
          env_.makeVerifyingSslContext ? env_.makeVerifyingSslContext() : MakeVerifyingClientContext();
      session = std::make_unique<Poco::Net::HTTPSClientSession>(at.host, at.port, tls);
    } else {
      session = std::make_unique<Poco::Net::HTTPClientSession>(at.host, at.port);
    }
    // The socket's own limits lie a little beyond the deadline, which ends the exchange first.
    const Poco::Timespan left(static_cast<Poco::Timespan::TimeDiff>(LeftMs() + 500) * 1000);
    // Connecting gets the smaller of the remaining time and its own limit; with 3000 ms left and a
    // limit of 5000 it is 3000. Timespan counts microseconds, hence the factor 1000.
    const Poco::Timespan connect(
        static_cast<Poco::Timespan::TimeDiff>(std::min(LeftMs(), env_.connectTimeoutMs)) * 1000);
    session->setTimeout(connect, left, left);
    session->setKeepAlive(false);

    Poco::Net::HTTPRequest request(method, at.target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(HostHeader(at));
    request.set("User-Agent", env_.userAgent.empty() ? HttpUserAgent() : env_.userAgent);
    request.set("Accept", "application/json, */*");
    // Set after the defaults, so a configured header replaces User-Agent or Accept of the same
    // name. Content type and length are set later and win over configured ones when a body is
    // sent.
    for (const auto& [name, value] : headers_) request.set(name, value);
    if (withBody) {
      request.setContentType("application/json");
      // The length counts bytes, not characters, and must match what is written below.
      request.setContentLength(static_cast<std::streamsize>(call_.body.size()));
      std::ostream& out = session->sendRequest(request);
      deadline_.Watch(session->socket());  // connected now
      out << call_.body;
    } else {
      session->sendRequest(request);
      // The socket can be watched only after sendRequest has opened the connection.
      deadline_.Watch(session->socket());
    }
    std::istream& in = session->receiveResponse(response);
    char buf[kShownBodyBytes];
    // Waits for 200 bytes or the end of the body. A shorter body is no error; gcount tells how
    // much of buf is filled, and buf has no terminating zero.
    in.read(buf, sizeof buf);
    body.assign(buf, static_cast<std::size_t>(in.gcount()));
  }

  // Members are initialised in the order of declaration, so env_ must stay ahead of deadline_,
  // whose initialiser reads it.
  const ActionEnvironment& env_;
  const WebhookCall& call_;
  const std::vector<std::pair<std::string, std::string>>& headers_;
  const std::chrono::steady_clock::time_point end_;
  // Shuts the connection down when the limit passes, also in the middle of a trickled answer.
  RunDeadline deadline_{std::chrono::milliseconds(env_.webhookTimeoutMs)};
};

}  // namespace

// Extends the common action tags by the result value and the link. In a trial the mark is put in
// front of the test name, the place where a receiver will see it.
std::vector<TemplateTag> WebhookTags(const TServerConnection& test, const TTestAction& action,
                                     const std::string& testLink, bool trial) {
  std::vector<TemplateTag> tags = TemplateTags(test, action);
  if (trial)
    for (TemplateTag& t : tags)
      if (t.tag == "<%TEST_NAME%>") t.value = kTrialMark + t.value;
  const double value = test.Read([](const TestFields& t) { return t.RESULT_VALUE; });
  // Marked as a number, so a template can carry it without quotes, also when it reads "null".
  tags.push_back({"<%TEST_VALUE%>", JsonNumber(value), true});
  tags.push_back({"<%TEST_LINK%>", testLink});
  return tags;
}

// Takes the first host available: the configured web host, the first entry of AllowedHosts, this
// machine's name, then "localhost".
std::string TestPageLink(const ActionEnvironment& env, const TSettings& settings, const std::string& testGuid) {
  std::string host = env.webHost;
  if (host.empty()) {
    // Leading separators are skipped: for ", alpha beta" start is 2 and the end is 7, giving
    // "alpha". With a single entry the end is npos, and substr cuts the oversized length at the
    // end of the text.
    const std::size_t start = settings.AllowedHosts.find_first_not_of(", \t");
    if (start != std::string::npos)
      host = settings.AllowedHosts.substr(start, settings.AllowedHosts.find_first_of(", \t", start) - start);
  }
  if (host.empty()) {
    // A failed name lookup must not stop the notification; host stays empty and the next fallback
    // applies.
    try {
      host = Poco::Net::DNS::hostName();
    } catch (const Poco::Exception&) {
    }
  }
  if (host.empty()) host = "localhost";
  return "http://" + host + ":" + std::to_string(settings.HTTPPort) + "/main?selecteditem=" + UrlEncode(testGuid);
}

int SendWebhook(const ActionEnvironment& env, std::string* lastMessage, const WebhookCall& call) {
  auto fail = [&](const std::string& text) {
    if (lastMessage) *lastMessage = "Webhook failed, error: " + text;
    return 1;
  };
  std::vector<std::pair<std::string, std::string>> headers;
  std::string problem;
  if (!ParseWebhookHeaders(call.headers, headers, problem)) return fail(problem);
  if (call.method != "POST" && call.method != "PUT") return fail("Unsupported method " + OneLine(call.method));
  // Declared outside the try block so that the handler can still ask whether the limit passed, and
  // after headers, which it refers to and which must be destroyed later.
  std::unique_ptr<Exchange> exchange;
  try {
    exchange = std::make_unique<Exchange>(env, call, headers);
    const int status = exchange->Run();
    if (lastMessage) *lastMessage = "webhook response: HTTP " + std::to_string(status);
    return 0;
  } catch (...) {
    // When the deadline shuts the connection down, the error that surfaces is some network
    // failure; the timeout text gives the real reason and is therefore tried first. exchange is
    // null if its construction threw.
    if (exchange && exchange->Expired()) return fail(exchange->TimeoutText());
    const std::string text = FailureText(std::current_exception());
    return fail(text.empty() ? "unknown error" : text);
  }
}

int RunWebhookAction(const ActionEnvironment& env, std::string* lastMessage, const TSettings& settings,
                     const TTestAction& action, const TServerConnection& test, bool trial) {
  try {
    // The tags are filled in on this copy, so the stored action keeps its template for the next
    // run.
    WebhookCall call = WebhookCallOf(action.Get());
    const std::string guid = test.Read([](const TestFields& t) { return t.GUID; });
    const std::vector<TemplateTag> tags = WebhookTags(test, action, TestPageLink(env, settings, guid), trial);
    call.body = FillJsonTemplate(call.body.empty() ? std::string(kGenericWebhookBody) : call.body, tags);
    // One id is made per run and put in each place where the tag stands; the next run gets a
    // different one.
    call.url = ReplaceAll(call.url, kWebhookTransactionTag, NewTransactionId());
    return SendWebhook(env, lastMessage, call);
  } catch (...) {
    // Catches what fails while the call is being prepared; failures of the exchange itself have
    // already become a return value in SendWebhook.
    if (lastMessage) *lastMessage = "Webhook failed, error: " + FailureText(std::current_exception());
    return 1;
  }
}

}  // namespace orl
