// The webhook action against a loopback server: each preset's request, the filling of tags into
// JSON, failures (status and body, redirects, refused connections, the overall time limit), https
// with certificate checks, trial runs, and the checks before saving.
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>

#include "service/actions/RunDueActions.h"
#include "service/actions/Validation.h"
#include "service/actions/WebhookAction.h"
#include "service/actions/WebhookPresets.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/actions/tests/TestCertificates.h"
#include "service/actions/tests/HttpTestServer.h"
#include "service/net/VerifyingClientContext.h"

namespace orl::testing {
namespace {

using nlohmann::json;

// The constructor puts the test into a fixed failed state, and the expected bodies below
// ("failure", "Connection refused", 12.5) follow from it. Run leaves its outcome in message_,
// which all runs of a test share, so a test has to check the text before it runs the action again.
class WebhookTest : public ActionFixture {
 protected:
  WebhookTest() {
    env_.webHost = "monitor.example.test";
    env_.connectTimeoutMs = 2000;
    // Limit for a whole delivery; the test with the silent server lowers it to 300.
    env_.webhookTimeoutMs = 5000;
    settings_.HTTPPort = 1529;
    server_.AcceptEveryPath();
    test_->Update([](TestFields& t) {
      t.STATUS = 1;
      t.LAST_ERROR = "Connection refused";
      t.RESULT_VALUE = 12.5;
    });
  }
  // A webhook action of the test: URL, body template, method and header lines.
  std::shared_ptr<TTestAction> AddWebhook(const std::string& url, const std::string& body,
                                          const std::string& method = "POST", const std::string& headers = "") {
    // The 8 is the action type of webhooks; the validation test below sets the same number as
    // TYPE, with the URL in TARGET and the template in DETAIL.
    auto action = Add(8, true, 1, body, url);
    action->Update([&](ActionFields& a) {
      // A webhook action has no fields of its own for these two: the HTTP method travels in
      // USERNAME and the header lines in PASSWORD.
      a.USERNAME = method;
      a.PASSWORD = headers;
    });
    return action;
  }
  // Gives 0 for a delivered webhook and 1 for a failed one. message_ is filled in both cases, with
  // "webhook response: HTTP 200" or a text starting "Webhook failed, error: ".
  int Run(TTestAction& action, ActionRunKind kind = ActionRunKind::kReal) {
    return RunAction(env_, &message_, settings_, action, *test_, kind);
  }
  HttpTestServer server_;
  std::string message_;
};

// The address of a loopback test server.
std::string Base(const HttpTestServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

// The preset's URL with its scheme and host replaced by the test server's.
std::string LocalUrl(const HttpTestServer& server, const std::string& presetUrl) {
  const auto path = presetUrl.find('/', presetUrl.find("://") + 3);
  return Base(server) + presetUrl.substr(path);
}

struct PresetCase {
  std::string id;
  std::string method;
  // It has to match the whole request URI, query included, so a literal "?" is escaped and ".*"
  // covers parameters that may stand between the named ones.
  std::string path;  // a regular expression
  // The name is looked up exactly as written here, so it must be in lower case, and one colon and
  // one space must separate it from the value.
  std::string header;  // "name: value" the service wants, or ""
  // Checks the parsed body. A missing key makes at() throw, which fails the test as well.
  std::function<void(const json&)> shape;
};

// The rows are found by id, so their order is free, but a new preset needs a row here. Words such
// as TEAM_ID or APP_TOKEN are the presets' own placeholders and are expected to arrive unchanged.
const PresetCase kPresetCases[] = {
    {"generic", "POST", "/webhook", "",
     [](const json& b) {
       EXPECT_EQ(b.at("test"), "Web");
       EXPECT_EQ(b.at("state"), "failure");
       EXPECT_EQ(b.at("detail"), "Connection refused");
       EXPECT_TRUE(b.at("time").is_string());
       // This must be a JSON number: the string "12.5" would not compare equal.
       EXPECT_EQ(b.at("value"), 12.5);
       // Host and port come from webHost and HTTPPort in the fixture's constructor; %7B and %7D
       // are the percent-encoded braces around the test's GUID.
       EXPECT_EQ(b.at("link"),
                 "http://monitor.example.test:1529/main?selecteditem=%7B00000000-0000-0000-0000-000000000001%7D");
       EXPECT_EQ(b.at("repeat"), 1);
     }},
    {"slack", "POST", "/services/TEAM_ID/CHANNEL_ID/SECRET", "",
     [](const json& b) {
       // An assertion inside the lambda leaves only the lambda, which is enough here: it keeps
       // get<std::string>() from throwing on a value of another type.
       ASSERT_TRUE(b.at("text").is_string());
       // rfind with position 0 can match only at the very start, so this is a prefix check. The
       // time that follows differs from run to run and is not compared.
       EXPECT_EQ(b.at("text").get<std::string>().rfind("Web: failure at ", 0), 0u);
       EXPECT_NE(b.at("text").get<std::string>().find("\nConnection refused\n"), std::string::npos);
     }},
    {"teams", "POST", "/workflows/WORKFLOW_ID/triggers/manual/paths/invoke\\?api-version=2016-06-01&.*sig=SIGNATURE", "",
     [](const json& b) {
       EXPECT_EQ(b.at("type"), "message");
       const json& attachment = b.at("attachments").at(0);
       EXPECT_EQ(attachment.at("contentType"), "application/vnd.microsoft.card.adaptive");
       const json& card = attachment.at("content");
       EXPECT_EQ(card.at("type"), "AdaptiveCard");
       EXPECT_TRUE(card.at("version").is_string());
       EXPECT_EQ(card.at("body").at(0).at("type"), "TextBlock");
       EXPECT_EQ(card.at("body").at(0).at("text"), "Web: failure");
       EXPECT_EQ(card.at("actions").at(0).at("type"), "Action.OpenUrl");
     }},
    {"discord", "POST", "/api/webhooks/WEBHOOK_ID/WEBHOOK_TOKEN", "",
     [](const json& b) { EXPECT_EQ(b.at("content").get<std::string>().rfind("Web: failure at ", 0), 0u); }},
    {"ntfy", "POST", "/", "",
     [](const json& b) {
       EXPECT_EQ(b.at("topic"), "TOPIC");
       EXPECT_EQ(b.at("title"), "Web: failure");
       EXPECT_TRUE(b.at("message").is_string());
       // The template has to leave the number without quotes; "3" in quotes would be a string and
       // fail.
       EXPECT_TRUE(b.at("priority").is_number_integer());
       EXPECT_TRUE(b.at("tags").is_array());
       EXPECT_TRUE(b.at("click").is_string());
     }},
    {"gotify", "POST", "/message", "x-gotify-key: APP_TOKEN",
     [](const json& b) {
       EXPECT_EQ(b.at("title"), "Web: failure");
       EXPECT_TRUE(b.at("message").is_string());
       EXPECT_TRUE(b.at("priority").is_number_integer());
     }},
    {"telegram", "POST", "/botBOT_TOKEN/sendMessage", "",
     [](const json& b) {
       EXPECT_EQ(b.at("chat_id"), "CHAT_ID");
       EXPECT_EQ(b.at("text").get<std::string>().rfind("Web: failure at ", 0), 0u);
     }},
    {"matrix", "PUT", "/_matrix/client/v3/rooms/ROOM_ID/send/m.room.message/[0-9A-Fa-f]{32}",
     "authorization: Bearer ACCESS_TOKEN",
     [](const json& b) {
       EXPECT_EQ(b.at("msgtype"), "m.text");
       EXPECT_EQ(b.at("body").get<std::string>().rfind("Web: failure at ", 0), 0u);
     }},
};

TEST_F(WebhookTest, EachPresetSendsItsServicesRequest) {
  // The loop walks the rows, not the presets, so without this check a preset lacking a row would
  // go untested unnoticed.
  ASSERT_EQ(WebhookPresets().size(), std::size(kPresetCases)) << "one row per preset";
  for (const PresetCase& c : kPresetCases) {
    SCOPED_TRACE(c.id);
    const WebhookPreset* preset = nullptr;
    for (const auto& p : WebhookPresets())
      if (p.id == c.id) preset = &p;
    ASSERT_NE(preset, nullptr);
    auto action = AddWebhook(LocalUrl(server_, preset->url), preset->body, preset->method, preset->headers);
    // All rows share one server and its request list keeps growing, so each row counts from where
    // the row before it ended.
    const std::size_t before = server_.Requests().size();
    ASSERT_EQ(Run(*action), 0) << message_;
    EXPECT_EQ(message_, "webhook response: HTTP 200");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const SeenRequest& seen = requests.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_TRUE(std::regex_match(seen.uri, std::regex(c.path))) << seen.uri;
    // The count check keeps a missing header from throwing in at(); it shows up as an empty string
    // in the comparison instead.
    EXPECT_EQ(seen.headers.count("content-type") ? seen.headers.at("content-type") : "", "application/json");
    if (!c.header.empty()) {
      const auto colon = c.header.find(": ");
      const std::string name = c.header.substr(0, colon);
      ASSERT_EQ(seen.headers.count(name), 1u);
      // For "x-gotify-key: APP_TOKEN" the colon is at 12, so the value starts at 14.
      EXPECT_EQ(seen.headers.at(name), c.header.substr(colon + 2));
    }
    json body;
    ASSERT_NO_THROW(body = json::parse(seen.body)) << seen.body;
    c.shape(body);
  }
}

// The tag stands in the URL here, not in the body. A Matrix server takes a repeated transaction id
// for a resend of the same message, so two runs of one unchanged action must give different URIs.
TEST_F(WebhookTest, MatrixGetsANewTransactionIdForEveryMessage) {
  auto action = AddWebhook(Base(server_) + "/send/<%TRANSACTION_ID%>", R"({"body": "x"})", "PUT");
  ASSERT_EQ(Run(*action), 0) << message_;
  ASSERT_EQ(Run(*action), 0) << message_;
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].uri, requests[1].uri);
}

TEST_F(WebhookTest, AnEmptyTemplateSendsTheGenericBody) {
  auto action = AddWebhook(Base(server_) + "/hook", "");
  ASSERT_EQ(Run(*action), 0) << message_;
  const json body = json::parse(server_.Requests().at(0).body);
  EXPECT_EQ(body.at("test"), "Web");
  EXPECT_EQ(body.at("value"), 12.5);
}

TEST_F(WebhookTest, TagValuesAreEscapedForJsonInsideAndOutsideStrings) {
  // Quotes, the backslash, the newline and the tab must be escaped in JSON; the two UTF-8
  // characters (é and €) and the closing tag must survive unchanged. The space after \xAC also
  // ends that hex escape.
  const std::string name = "He said \"hi\" \\ then\nleft\ttab \xC3\xA9\xE2\x82\xAC </script>";
  test_->Update([&](TestFields& t) { t.NAME = name; });
  // Filling has to track whether a tag stands inside a JSON string. Inside, the value is only
  // escaped; outside, it also gets its quotes. In "quote\"<%TEST_STATUS%>" the escaped quote does
  // not end the string: if it were taken for the end, the tag would bring quotes of its own and
  // the result would no longer parse.
  auto action = AddWebhook(Base(server_) + "/hook",
                           R"({"inside": "[<%TEST_NAME%>]", "bare": <%TEST_NAME%>, "n": <%REPEAT_COUNT%>, )"
                           R"("quote\"<%TEST_STATUS%>": "\\<%TEST_STATUS%>", "unknown": "<%NO_SUCH_TAG%>"})");
  ASSERT_EQ(Run(*action), 0) << message_;
  json body;
  ASSERT_NO_THROW(body = json::parse(server_.Requests().at(0).body)) << server_.Requests().at(0).body;
  // The comparison is made after parsing, so it checks the whole round trip and not one particular
  // way of escaping.
  EXPECT_EQ(body.at("inside"), "[" + name + "]");
  EXPECT_EQ(body.at("bare"), name) << "a tag outside a string becomes a JSON string";
  EXPECT_EQ(body.at("n"), 1) << "a number tag stays a number";
  EXPECT_EQ(body.at("quote\"failure"), "\\failure") << "escaped quotes and backslashes keep the string state";
  EXPECT_EQ(body.at("unknown"), "<%NO_SUCH_TAG%>");
}

TEST_F(WebhookTest, ATrialRunMarksTheTestName) {
  auto action = AddWebhook(Base(server_) + "/hook", R"({"text": "<%TEST_NAME%>"})");
  // The trial comes first and the real run second on the same action, which also shows that the
  // "[Test] " mark does not stick to the test's name.
  ASSERT_EQ(Run(*action, ActionRunKind::kTrial), 0) << message_;
  ASSERT_EQ(Run(*action), 0) << message_;
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[0].body).at("text"), "[Test] Web");
  EXPECT_EQ(json::parse(requests[1].body).at("text"), "Web");
}

TEST_F(WebhookTest, AFailedAnswerGivesItsStatusAndTheFirst200BytesButNoHeader) {
  auto action = AddWebhook(Base(server_) + "/fail", "", "POST", "Authorization: Bearer s3cret-token");
  EXPECT_EQ(Run(*action), 1);
  // Twenty rounds of ten characters give exactly 200. The message is compared for equality, so an
  // excerpt even one byte longer would fail.
  std::string first200;
  while (first200.size() < 200) first200 += "0123456789";
  EXPECT_EQ(message_, "Webhook failed, error: HTTP 500 Internal Server Error: " + first200);
  EXPECT_EQ(message_.find("s3cret"), std::string::npos);
  // The token did go out with the request, so its absence from the message above means something.
  EXPECT_EQ(server_.Requests().at(0).headers.at("authorization"), "Bearer s3cret-token");
}

TEST_F(WebhookTest, ARedirectToAnotherHostIsNotFollowedOneToTheSameHostIs) {
  HttpTestServer other;
  server_.SetRedirectTarget("http://localhost:" + std::to_string(other.Port()) + "/ok");
  auto away = AddWebhook(Base(server_) + "/away", "", "POST", "Authorization: Bearer s3cret-token");
  EXPECT_EQ(Run(*away), 1);
  EXPECT_EQ(message_, "Webhook failed, error: Redirect to another host not followed: localhost");
  EXPECT_TRUE(other.Requests().empty()) << "the token never reaches the other host";

  auto again = AddWebhook(Base(server_) + "/redirect307", R"({"a": 1})", "POST", "X-Key: k");
  ASSERT_EQ(Run(*again), 0) << message_;
  const auto requests = server_.Requests();
  // One request for /away, one for /redirect307 and one for the followed redirect, which is
  // therefore at index 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].uri, "/ok");
  EXPECT_EQ(requests[2].method, "POST") << "307 repeats the request";
  EXPECT_EQ(requests[2].body, R"({"a": 1})");
  EXPECT_EQ(requests[2].headers.at("x-key"), "k");
}

TEST_F(WebhookTest, ARefusedConnectionFails) {
  // Port 0 lets the system pick a free port. Once the socket is closed nothing listens there, so
  // connecting is refused; the number has to be read before the close.
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = s.address().port();
  s.close();
  auto action = AddWebhook("http://127.0.0.1:" + std::to_string(port) + "/hook", "");
  EXPECT_EQ(Run(*action), 1);
  EXPECT_EQ(message_.rfind("Webhook failed, error: Connection refused", 0), 0u) << message_;
}

TEST_F(WebhookTest, AServerThatNeverAnswersEndsAtTheOverallLimit) {
  // The system completes the TCP connection for a listening socket even if nobody accepts it.
  // Connecting therefore succeeds, and the run waits for an answer until the overall limit ends
  // it.
  Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));  // listens, never answers
  env_.webhookTimeoutMs = 300;
  auto action = AddWebhook("http://127.0.0.1:" + std::to_string(silent.address().port()) + "/hook", "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(*action), 1);
  EXPECT_EQ(message_, "Webhook failed, error: No answer within 300 ms");
  // The bound is generous for slow machines, yet still no longer than the 5000 ms set by the
  // fixture, so the lowered limit must have taken effect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WebhookTest, HttpsChecksTheServersCertificate) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("orl-webhook-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string cert, key;
  MakeSelfSignedCertificate(folder.string(), cert, key);
  {
    // The inner block ends the server before the folder with its certificate files is removed.
    HttpTestServer tls(ServerContext(cert, key));
    tls.AcceptEveryPath();
    auto action = AddWebhook("https://127.0.0.1:" + std::to_string(tls.Port()) + "/hook", "");
    EXPECT_EQ(Run(*action), 1) << "a certificate the system does not trust";
    EXPECT_EQ(message_.rfind("Webhook failed, error: ", 0), 0u);
    EXPECT_NE(message_.find("certificate"), std::string::npos) << message_;
    // The certificate is refused during the TLS handshake, before any HTTP request is sent.
    EXPECT_TRUE(tls.Requests().empty());

    // Only the context changes between the two runs: it now trusts this very certificate. The
    // lambda holds a copy of cert because env_ keeps it longer than the local variable lives.
    env_.makeVerifyingSslContext = [cert] { return MakeVerifyingClientContext(cert); };
    EXPECT_EQ(Run(*action), 0) << message_;
    EXPECT_EQ(tls.Requests().size(), 1u);
  }
  std::filesystem::remove_all(folder);
}

TEST(WebhookHeaders, LinesAreSplitAndBadOnesNamedWithoutTheirValue) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string problem;
  // A line is split at its first colon, so "Bearer a:b" stays whole. Both line endings work, blank
  // lines are skipped, and spaces around name and value are dropped.
  ASSERT_TRUE(ParseWebhookHeaders("Authorization: Bearer a:b\r\n\n  X-Key :  k  \n", headers, problem)) << problem;
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer a:b"}));
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"X-Key", "k"}));

  struct Case {
    const char* text;
    const char* problem;
  };
  // The problem texts give the line number, counted from 1, or the header's name, but never the
  // value, which may be a secret. The reserved names are recognised in lower case too and reported
  // as they were typed.
  const Case bad[] = {
      {"X-Key: ok\nsecret-without-colon", "Header line 2 must read \"Name: value\""},
      {"Bad Name: secret", "Header line 1 has no valid header name"},
      {"X-Key: sec\x01ret", "Header line 1 (X-Key) has a control character in its value"},
      {"content-type: text/plain", "The header content-type is set by the webhook itself"},
      {"Host: elsewhere", "The header Host is set by the webhook itself"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ParseWebhookHeaders(c.text, headers, problem));
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(WebhookValidation, TheEditorsChecksOfAWebhookAction) {
  // Builds an action that passes unless an argument spoils it, so each case below tests one thing.
  // The repeat count must be set, since zero is refused.
  auto webhook = [](const std::string& url, const std::string& body, const std::string& method = "POST",
                    const std::string& headers = "") {
    ActionFields a;
    a.TYPE = 8;
    a.TARGET = url;
    a.DETAIL = body;
    a.USERNAME = method;
    a.PASSWORD = headers;
    a.REPEAT_COUNT = 1;
    return a;
  };
  const TSettings settings;
  for (const WebhookPreset& p : WebhookPresets()) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(ValidateAction(settings, webhook(p.url, p.body, p.method, p.headers)), "") << "every preset is valid";
  }
  // Three cases share this text: another scheme, an empty host and no scheme at all.
  const std::string badUrl = "You must specify a URL (including http:// or https://) with a host for this webhook";
  struct Case {
    const char* what;
    ActionFields action;
    // Empty when the action is valid.
    std::string message;
  };
  // Templates are checked with their tags filled in. In {<%TEST_NAME%>} the tag stands outside a
  // string and becomes a quoted one, so the parser sees a key followed directly by "}" and asks
  // for a colon.
  const Case cases[] = {
      {"empty template: the generic body", webhook("https://h.example/x", ""), ""},
      {"method left empty means POST", webhook("https://h.example/x", "", ""), ""},
      {"no URL", webhook("", ""), "You must specify a URL for this webhook"},
      {"other scheme", webhook("ftp://h.example/x", ""), badUrl},
      {"no host", webhook("http:///x", ""), badUrl},
      {"no scheme", webhook("h.example/x", ""), badUrl},
      {"GET", webhook("https://h.example/x", "", "GET"), "The webhook's method must be POST or PUT"},
      {"bad header", webhook("https://h.example/x", "", "POST", "token"), "Header line 1 must read \"Name: value\""},
      {"not JSON", webhook("https://h.example/x", R"({"text": "<%TEST_NAME%>")"),
       "The message template is not valid JSON: syntax error while parsing object - unexpected end of input; "
       "expected '}'"},
      {"a tag outside a string where a key belongs", webhook("https://h.example/x", R"({<%TEST_NAME%>})"),
       "The message template is not valid JSON: syntax error while parsing object separator - unexpected '}'; "
       "expected ':'"},
      {"zero repeat count", [&] {
         // The lambda is called on the spot, because an entry of this list has to be an expression
         // and one field must change first.
         ActionFields a = webhook("https://h.example/x", "");
         a.REPEAT_COUNT = 0;
         return a;
       }(),
       "You must have a repeat count of at least 1 for this action to perform properly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ValidateAction(settings, c.action), c.message);
  }
}

}  // namespace
}  // namespace orl::testing
