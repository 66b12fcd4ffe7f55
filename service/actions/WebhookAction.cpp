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

constexpr int kMaxRedirects = 5;
// Bytes of an answer's body kept for the failure text.
constexpr std::size_t kShownBodyBytes = 200;
constexpr const char* kTransactionTag = "<%TRANSACTION_ID%>";

class WebhookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// value as the inside of a JSON string (no quotes); invalid UTF-8 becomes U+FFFD.
std::string JsonStringContent(const std::string& value) {
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// A number as JSON: plain decimal, "null" for what JSON cannot hold.
std::string JsonNumber(double v) { return nlohmann::json(v).dump(); }

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A new transaction id: the hex digits of a fresh GUID (letters and digits only, safe in a path).
std::string NewTransactionId() {
  std::string id;
  for (char c : NewGuid())
    if (std::isxdigit(static_cast<unsigned char>(c))) id += c;
  return id;
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Text of an answer for a failure: control characters (line breaks among them) become blanks.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;
  unsigned short port = 0;
  std::string target;  // path and query as written in the URL (its own percent-encoding kept)
};

// Parses an absolute URL. Throws WebhookError for one that cannot be used.
Endpoint ParseEndpoint(const std::string& url) {
  Poco::URI uri;
  try {
    uri = Poco::URI(url);
  } catch (const Poco::Exception&) {
    throw WebhookError("Invalid URL");
  }
  Endpoint e;
  e.scheme = Lower(uri.getScheme());
  if (e.scheme != "http" && e.scheme != "https") throw WebhookError("The URL must start with http:// or https://");
  if (uri.getHost().empty()) throw WebhookError("The URL names no host");
  e.host = uri.getHost();
  e.port = uri.getPort();
  // The request target as written: from the first "/" or "?" after the authority to the fragment.
  const std::size_t authority = url.find("//");
  std::size_t start = url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 2);
  std::string rest = start == std::string::npos ? std::string() : url.substr(start);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  e.target = rest;
  return e;
}

std::string HostHeader(const Endpoint& e) {
  std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  if (e.port != (e.scheme == "https" ? 443 : 80)) host += ":" + std::to_string(e.port);
  return host;
}

// One webhook request with the redirects it is allowed to follow, under one overall time limit.
class Exchange {
 public:
  Exchange(const ActionEnvironment& env, const WebhookCall& call,
           const std::vector<std::pair<std::string, std::string>>& headers)
      : env_(env), call_(call), headers_(headers),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(env.webhookTimeoutMs)) {}

  // Sends the call; returns the final status. Throws on a failure.
  int Run() {
    Endpoint at = ParseEndpoint(call_.url);
    const Endpoint first = at;
    std::string method = call_.method;
    bool withBody = true;
    for (int hop = 0;; ++hop) {
      Poco::Net::HTTPResponse response;
      std::string body;
      Send(at, method, withBody, response, body);
      const int status = response.getStatus();
      if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
          response.has("Location")) {
        if (hop >= kMaxRedirects) throw WebhookError("Too many redirects");
        Poco::URI next(at.scheme + "://" + HostHeader(at) + at.target);
        next.resolve(response.get("Location"));
        Endpoint to = ParseEndpoint(next.toString());
        // Headers may carry tokens: they go to no other host, and never in clear after https.
        if (Lower(to.host) != Lower(first.host))
          throw WebhookError("Redirect to another host not followed: " + to.host);
        if (first.scheme == "https" && to.scheme != "https")
          throw WebhookError("Redirect from https to http not followed");
        at = to;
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
  std::string TimeoutText() const {
    const int ms = env_.webhookTimeoutMs;
    return "No answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
  }

 private:
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw WebhookError(TimeoutText());
    return static_cast<int>(left.count());
  }

  void Send(const Endpoint& at, const std::string& method, bool withBody, Poco::Net::HTTPResponse& response,
            std::string& body) {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (at.scheme == "https") {
      Poco::Net::Context::Ptr tls =
          env_.makeVerifyingSslContext ? env_.makeVerifyingSslContext() : MakeVerifyingClientContext();
      session = std::make_unique<Poco::Net::HTTPSClientSession>(at.host, at.port, tls);
    } else {
      session = std::make_unique<Poco::Net::HTTPClientSession>(at.host, at.port);
    }
    // The socket's own limits lie a little beyond the deadline, which ends the exchange first.
    const Poco::Timespan left(static_cast<Poco::Timespan::TimeDiff>(LeftMs() + 500) * 1000);
    const Poco::Timespan connect(
        static_cast<Poco::Timespan::TimeDiff>(std::min(LeftMs(), env_.connectTimeoutMs)) * 1000);
    session->setTimeout(connect, left, left);
    session->setKeepAlive(false);

    Poco::Net::HTTPRequest request(method, at.target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(HostHeader(at));
    request.set("User-Agent", env_.userAgent.empty() ? HttpUserAgent() : env_.userAgent);
    request.set("Accept", "application/json, */*");
    for (const auto& [name, value] : headers_) request.set(name, value);
    if (withBody) {
      request.setContentType("application/json");
      request.setContentLength(static_cast<std::streamsize>(call_.body.size()));
      std::ostream& out = session->sendRequest(request);
      deadline_.Watch(session->socket());  // connected now
      out << call_.body;
    } else {
      session->sendRequest(request);
      deadline_.Watch(session->socket());
    }
    std::istream& in = session->receiveResponse(response);
    char buf[kShownBodyBytes];
    in.read(buf, sizeof buf);
    body.assign(buf, static_cast<std::size_t>(in.gcount()));
  }

  const ActionEnvironment& env_;
  const WebhookCall& call_;
  const std::vector<std::pair<std::string, std::string>>& headers_;
  const std::chrono::steady_clock::time_point end_;
  // Shuts the connection down when the limit passes, also in the middle of a trickled answer.
  RunDeadline deadline_{std::chrono::milliseconds(env_.webhookTimeoutMs)};
};

}  // namespace

WebhookCall WebhookCallOf(const ActionFields& a) {
  WebhookCall call;
  call.url = Trim(a.TARGET);
  call.method = Trim(a.USERNAME).empty() ? "POST" : Trim(a.USERNAME);
  call.headers = a.PASSWORD;
  call.body = a.DETAIL;
  return call;
}

std::string FillJsonTemplate(const std::string& text, const std::vector<TemplateTag>& tags) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<' && text.compare(i, 2, "<%") == 0) {
      const TemplateTag* found = nullptr;
      for (const TemplateTag& t : tags)
        if (text.compare(i, t.tag.size(), t.tag) == 0) {
          found = &t;
          break;
        }
      if (found) {
        if (inString) out += JsonStringContent(found->value);
        else if (found->number) out += found->value.empty() ? "null" : found->value;
        else out += "\"" + JsonStringContent(found->value) + "\"";
        i += found->tag.size();
        continue;
      }
    }
    out += c;
    if (inString && c == '\\' && i + 1 < text.size()) {
      out += text[i + 1];  // an escaped character never ends the string
      i += 2;
      continue;
    }
    if (c == '"') inString = !inString;
    ++i;
  }
  return out;
}

std::vector<TemplateTag> WebhookTags(const TServerConnection& test, const TTestAction& action,
                                     const std::string& testLink, bool trial) {
  std::vector<TemplateTag> tags = TemplateTags(test, action);
  if (trial)
    for (TemplateTag& t : tags)
      if (t.tag == "<%TEST_NAME%>") t.value = kTrialMark + t.value;
  const double value = test.Read([](const TestFields& t) { return t.RESULT_VALUE; });
  tags.push_back({"<%TEST_VALUE%>", JsonNumber(value), true});
  tags.push_back({"<%TEST_LINK%>", testLink});
  return tags;
}

std::vector<TemplateTag> WebhookSampleTags() {
  return {
      {"<%TEST_NAME%>", "Web \"shop\" \\ front\nline two \xC3\xA9"},
      {"<%TEST_TIME%>", "2026-01-31 12:00:00"},
      {"<%TEST_TYPE%>", "HTTP"},
      {"<%TEST_STATUS%>", "failure"},
      {"<%TEST_UPTIME%>", "99.50%"},
      {"<%TEST_ERROR_DETAILS%>", "Connection refused \"quoted\""},
      {"<%REPEAT_COUNT%>", "3", true},
      {"<%TEST_VALUE%>", "12.5", true},
      {"<%TEST_LINK%>", "http://monitor:1529/main?selecteditem=%7B0%7D"},
  };
}

std::string TestPageLink(const ActionEnvironment& env, const TSettings& settings, const std::string& testGuid) {
  std::string host = env.webHost;
  if (host.empty()) {
    const std::size_t start = settings.AllowedHosts.find_first_not_of(", \t");
    if (start != std::string::npos)
      host = settings.AllowedHosts.substr(start, settings.AllowedHosts.find_first_of(", \t", start) - start);
  }
  if (host.empty()) {
    try {
      host = Poco::Net::DNS::hostName();
    } catch (const Poco::Exception&) {
    }
  }
  if (host.empty()) host = "localhost";
  return "http://" + host + ":" + std::to_string(settings.HTTPPort) + "/main?selecteditem=" + UrlEncode(testGuid);
}

bool ParseWebhookHeaders(const std::string& text, std::vector<std::pair<std::string, std::string>>& headers,
                         std::string& problem) {
  headers.clear();
  int lineNumber = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = "Header line " + std::to_string(lineNumber);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      problem = where + " must read \"Name: value\"";
      return false;
    }
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    bool token = !name.empty();
    for (unsigned char c : name) token = token && IsTokenChar(c);
    if (!token) {
      problem = where + " has no valid header name";
      return false;
    }
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        problem = where + " (" + name + ") has a control character in its value";
        return false;
      }
    const std::string lower = Lower(name);
    if (lower == "host" || lower == "content-type" || lower == "content-length" || lower == "transfer-encoding" ||
        lower == "connection") {
      problem = "The header " + name + " is set by the webhook itself";
      return false;
    }
    headers.emplace_back(name, value);
    if (end == text.size()) break;
  }
  return true;
}

std::string CheckWebhookAction(const ActionFields& action) {
  const WebhookCall call = WebhookCallOf(action);
  if (call.url.empty()) return "You must specify a URL for this webhook";
  try {
    ParseEndpoint(ReplaceAll(call.url, kTransactionTag, "txn"));
  } catch (const WebhookError&) {
    return "You must specify a URL (including http:// or https://) with a host for this webhook";
  }
  if (call.method != "POST" && call.method != "PUT") return "The webhook's method must be POST or PUT";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string problem;
  if (!ParseWebhookHeaders(call.headers, headers, problem)) return problem;
  if (!call.body.empty()) {
    const std::string sample = FillJsonTemplate(call.body, WebhookSampleTags());
    try {
      const nlohmann::json parsed = nlohmann::json::parse(sample);
      (void)parsed;
    } catch (const nlohmann::json::exception& e) {
      // The parser's place ("parse error at line 1, column 9: ") counts in the filled-in sample, not
      // in the template: only the reason is shown.
      std::string why = e.what();
      const std::size_t place = why.find("parse error");
      const std::size_t colon = place == std::string::npos ? std::string::npos : why.find(": ", place);
      if (colon != std::string::npos) why = why.substr(colon + 2);
      return "The message template is not valid JSON: " + why;
    }
  }
  if (action.REPEAT_COUNT <= 0) return "You must have a repeat count of at least 1 for this action to perform properly";
  return {};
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
  std::unique_ptr<Exchange> exchange;
  try {
    exchange = std::make_unique<Exchange>(env, call, headers);
    const int status = exchange->Run();
    if (lastMessage) *lastMessage = "webhook response: HTTP " + std::to_string(status);
    return 0;
  } catch (...) {
    if (exchange && exchange->Expired()) return fail(exchange->TimeoutText());
    const std::string text = FailureText(std::current_exception());
    return fail(text.empty() ? "unknown error" : text);
  }
}

int RunWebhookAction(const ActionEnvironment& env, std::string* lastMessage, const TSettings& settings,
                     const TTestAction& action, const TServerConnection& test, bool trial) {
  try {
    WebhookCall call = WebhookCallOf(action.Get());
    const std::string guid = test.Read([](const TestFields& t) { return t.GUID; });
    const std::vector<TemplateTag> tags = WebhookTags(test, action, TestPageLink(env, settings, guid), trial);
    call.body = FillJsonTemplate(call.body.empty() ? std::string(kGenericWebhookBody) : call.body, tags);
    call.url = ReplaceAll(call.url, kTransactionTag, NewTransactionId());
    return SendWebhook(env, lastMessage, call);
  } catch (...) {
    if (lastMessage) *lastMessage = "Webhook failed, error: " + FailureText(std::current_exception());
    return 1;
  }
}

}  // namespace orl
