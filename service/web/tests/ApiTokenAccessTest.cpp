// The access rule of the machine interfaces ("/metrics", "/api/v1/…") with API tokens beside the web
// credentials: which right each kind of request gets, what refusals look like, the lock-out after
// wrong tokens, the cross-site rule and the head gate that runs before a body is read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "service/core/ApiTokenStore.h"
#include "service/web/PageContext.h"
#include "service/web/WebDispatcher.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::BasicAuthorization;
using testing::HttpReply;
using testing::WebTestKernel;

// The one web login: the kernel is configured with it, and the Basic headers and DispatchFrom send
// it.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "s3cret";

// The service's routes with "/metrics" and the API answering what they were given.
WebTestKernel::Options EchoingOptions() {
  WebTestKernel::Options options;
  options.username = kUser;
  options.password = kPassword;
  options.customRoutes = true;
  // Starting from the default table keeps the real handlers behind pages such as "/threadinfo" and
  // "/apitokens"; only the two machine interfaces are replaced below.
  options.routes = DefaultRoutes();
  options.routes.metrics = [](PageContext&, WebRequest&, WebResponse& response) {
    response.SetContentType("text/plain");
    response.SetContentText("metrics");
  };
  // Puts the granted right before the request's body, so a test reads the access decision from the
  // text: a POST of "{}" with a write token gives "write {}", a GET without a body gives "read "
  // with the space left at its end. It refuses nothing itself, whatever the method.
  options.routes.api = [](PageContext&, WebRequest& request, WebResponse& response, ApiRight right) {
    response.SetContentType("text/plain");
    response.SetContentText(std::string(right == ApiRight::kWrite ? "write" : "read") + " " + request.Body());
  };
  return options;
}

// Gives each test a fresh kernel with a read token, a write token and a revoked one. The store
// works on the kernel's own machine registry, so what it creates or revokes is what the kernel
// checks requests against.
class ApiTokenAccess : public ::testing::Test {
 protected:
  ApiTokenAccess() : web_(EchoingOptions()), store_(web_.Kernel().MachineRegistry()) {
    readToken_ = Create("reader", ApiTokenStore::Right::kRead);
    writeToken_ = Create("writer", ApiTokenStore::Right::kWrite);
    // Created and then revoked, so this is a token that was once good, not just a malformed text.
    // Its name no longer counts in the list of tokens.
    revokedToken_ = Create("gone", ApiTokenStore::Right::kWrite);
    EXPECT_TRUE(store_.Revoke("gone"));
  }

  std::string Create(const std::string& name, ApiTokenStore::Right right) {
    // The creation time comes from the kernel's clock, the one that the tests can advance.
    const auto created = store_.Create(name, right, web_.Clock().Now());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(created.error, "");
    return created.token;
  }

  // A request to Dispatch from a client address, with a token or Basic credentials.
  WebResponse DispatchFrom(const std::string& address, const std::string& path, const std::string& token,
                           const std::string& password = {}) {
    // Without a password the user name stays empty too, so a request with only a token carries no
    // Basic credentials at all.
    WebRequest request("GET", path, {}, password.empty() ? "" : kUser, password, &web_.Kernel().Sessions());
    request.SetClientAddress(address);
    request.SetBearerToken(token);
    WebResponse response;
    Dispatch(web_.Kernel(), request, response, routes_);
    return response;
  }

  // Members are built in the order of declaration: web_ has to stand before store_, which is
  // constructed on web_'s registry.
  WebTestKernel web_;
  ApiTokenStore store_;
  // Dispatch takes the route table as an argument, so the fixture holds a table of its own with
  // the same echoing handlers.
  WebRoutes routes_ = EchoingOptions().routes;
  std::string readToken_, writeToken_, revokedToken_;
};

std::string Bearer(const std::string& token) { return "Bearer " + token; }

// Sends each row over HTTP and checks status, text, content type and challenge. Basic credentials
// get the write right, a token gets its own right. The path decides the form of a refusal: JSON
// under "/api/v1/", plain text on "/metrics", HTML on pages. The challenge follows what was sent:
// Bearer after a bad token on a machine interface, otherwise Basic.
TEST_F(ApiTokenAccess, EachKindOfCredentialsGetsItsRightOrItsRefusal) {
  const std::string basicGood = BasicAuthorization(kUser, kPassword);
  const std::string basicBad = BasicAuthorization(kUser, "guess");
  // Has the prefix and length of a real token, so it covers a token that is well formed but not in
  // the store; "not-a-token" in the table covers the malformed one.
  const std::string unknownToken = "orl_" + std::string(ApiTokenStore::kIdChars + ApiTokenStore::kSecretChars, 'A');
  const std::map<std::string, std::string> crossSite{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}};
  enum class Challenge { kNone, kBasic, kBearer };
  // Like the body, contentType is compared only at its beginning, so a charset after it does not
  // matter.
  struct Case {
    const char* what;
    std::string method, uri, authorization;
    bool crossSite;
    int status;
    std::string body;  // the beginning of the answer's text
    std::string contentType;
    Challenge challenge;
  };
  // The last three rows hold the cross-site rule. A browser adds stored Basic credentials by
  // itself, even to a request that another site caused, so such a POST gets 403, without a
  // challenge because the credentials are good. A GET passes, and so does a POST with a token,
  // which a browser does not attach on its own.
  const Case cases[] = {
      {"no credentials", "GET", "/api/v1/tests", "", false, 401, "{\"message\":", "application/json", Challenge::kBasic},
      {"Basic good", "GET", "/api/v1/tests", basicGood, false, 200, "write", "text/plain", Challenge::kNone},
      {"Basic bad", "GET", "/api/v1/tests", basicBad, false, 401, "{\"message\":", "application/json", Challenge::kBasic},
      {"read token", "GET", "/api/v1/tests", Bearer(readToken_), false, 200, "read", "text/plain", Challenge::kNone},
      {"write token", "GET", "/api/v1/tests", Bearer(writeToken_), false, 200, "write", "text/plain", Challenge::kNone},
      {"read token posting: the handler decides", "POST", "/api/v1/tests", Bearer(readToken_), false, 200, "read {}",
       "text/plain", Challenge::kNone},
      {"write token posting a body", "POST", "/api/v1/tests", Bearer(writeToken_), false, 200, "write {}",
       "text/plain", Challenge::kNone},
      {"unknown token", "GET", "/api/v1/tests", Bearer(unknownToken), false, 401, "{\"message\":", "application/json",
       Challenge::kBearer},
      {"malformed token", "GET", "/api/v1/tests", "Bearer not-a-token", false, 401, "{\"message\":",
       "application/json", Challenge::kBearer},
      {"revoked token", "POST", "/api/v1/tests", Bearer(revokedToken_), false, 401, "{\"message\":",
       "application/json", Challenge::kBearer},
      {"token on /metrics", "GET", "/metrics", Bearer(readToken_), false, 200, "metrics", "text/plain",
       Challenge::kNone},
      {"unknown token on /metrics: plain text", "GET", "/metrics", Bearer(unknownToken), false, 401,
       "Authentication failed", "text/plain", Challenge::kBearer},
      {"no credentials on /metrics: plain text", "GET", "/metrics", "", false, 401, "Authentication failed",
       "text/plain", Challenge::kBasic},
      {"a token never opens a page", "GET", "/threadinfo", Bearer(writeToken_), false, 401, "<html>", "text/html",
       Challenge::kBasic},
      {"a token never opens a form either", "POST", "/savesettings", Bearer(writeToken_), false, 401, "<html>",
       "text/html", Challenge::kBasic},
      {"cross-site POST with Basic", "POST", "/api/v1/tests", basicGood, true, 403, "{\"message\":",
       "application/json", Challenge::kNone},
      {"cross-site GET with Basic", "GET", "/api/v1/tests", basicGood, true, 200, "write", "text/plain",
       Challenge::kNone},
      {"cross-site POST with a token", "POST", "/api/v1/tests", Bearer(writeToken_), true, 200, "write {}",
       "text/plain", Challenge::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new map for each row, so that the Authorization of one row cannot reach the next.
    std::map<std::string, std::string> headers = c.crossSite ? crossSite : std::map<std::string, std::string>();
    if (!c.authorization.empty()) headers["Authorization"] = c.authorization;
    // Only the POST rows send a body, and the handler echoes it: "write {}" there, but "write "
    // for a GET, which still begins with the expected "write".
    const HttpReply reply = c.method == "POST" ? web_.Request("POST", c.uri, headers, "{}", "application/json")
                                               : web_.Request(c.method, c.uri, headers);
    // The refusals here would lock this address out (the lock-out has its own test below).
    web_.Kernel().LoginAttempts().Succeeded("127.0.0.1");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // rfind with position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(reply.body.rfind(c.body, 0), 0u) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type").rfind(c.contentType, 0), 0u) << reply.Header("Content-Type");
    const std::string challenge = reply.Header("WWW-Authenticate");
    switch (c.challenge) {
      // A row without a challenge also demands that the header is absent or empty.
      case Challenge::kNone: EXPECT_EQ(challenge, ""); break;
      case Challenge::kBasic: EXPECT_EQ(challenge.rfind("Basic ", 0), 0u) << challenge; break;
      case Challenge::kBearer: EXPECT_EQ(challenge, "Bearer realm=\"Orbeline\""); break;
    }
  }
}

// MetricsOpen lifts the need for credentials, not the check of a token that is sent: no header
// gives 200, a revoked token still 401. The two refusals here stay below the five that would lock
// the address out.
TEST_F(ApiTokenAccess, OpenMetricsNeedNoCredentialsButStillRefuseABadToken) {
  web_.Kernel().ChangeSettings([](TSettings& s) { s.MetricsOpen = true; });
  EXPECT_EQ(web_.Get("/metrics").status, 200);
  EXPECT_EQ(web_.Get("/metrics", {{"Authorization", Bearer(readToken_)}}).status, 200);
  EXPECT_EQ(web_.Get("/metrics", {{"Authorization", Bearer(revokedToken_)}}).status, 401);
  EXPECT_EQ(web_.Get("/api/v1/tests").status, 401) << "only /metrics is opened";
}

TEST_F(ApiTokenAccess, ATokenCreatedOrRevokedElsewhereCountsAtOnce) {
  // Another writer of the hive file, as "ORL TOKEN" is.
  HiveFileRegistry other(web_.Folder().HivePath(), "HKEY_LOCAL_MACHINE");
  // A second store on a second registry object over the same file. The kernel has to see its
  // changes on the next request, without a restart or a call that tells it to reload.
  ApiTokenStore command(other);
  const std::string token = command.Create("late", ApiTokenStore::Right::kRead, web_.Clock().Now()).token;
  // Only the right and the space: the GET has no body to echo.
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).body, "read ");
  ASSERT_TRUE(command.Revoke("late"));
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).status, 401);
}

// Wrong tokens count as failed log-ins: five within a minute lock the address out (429 for any
// request, a valid token too); other addresses go on. A valid token does not forget the failures, so
// a token held cannot reset the count of guesses at the web password.
TEST_F(ApiTokenAccess, WrongTokensLockTheAddressOutAndAValidOneDoesNotForgetThem) {
  const std::string attacker = "10.200.0.9", other = "10.200.0.10";
  // Differs from the real read token in its last character only. The choice makes sure that it
  // does differ: a final 'A' becomes 'B', anything else becomes 'A'.
  const std::string wrong = readToken_.substr(0, readToken_.size() - 1) + (readToken_.back() == 'A' ? "B" : "A");
  // Four failures, one short of the limit, so the valid token on the next line still gets through.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DispatchFrom(attacker, "/api/v1/x", wrong).Status(), 401) << i;
  EXPECT_EQ(DispatchFrom(attacker, "/api/v1/x", readToken_).Status(), 200);
  // A wrong web password completes the count that the wrong tokens began, so both share one count
  // per address. Had the valid token cleared it, this would be the first failure and the next
  // request would pass.
  EXPECT_EQ(DispatchFrom(attacker, "/threadinfo", "", "guess").Status(), 401) << "the fifth failure";
  const WebResponse locked = DispatchFrom(attacker, "/api/v1/x", writeToken_);
  EXPECT_EQ(locked.Status(), 429);
  EXPECT_EQ(locked.Header("Retry-After"), "60");
  EXPECT_EQ(locked.ContentType(), "application/json");
  EXPECT_EQ(DispatchFrom(attacker, "/metrics", readToken_).ContentType(), "text/plain");
  EXPECT_EQ(DispatchFrom(attacker, "/threadinfo", "", kPassword).Status(), 429) << "the pages too";
  EXPECT_EQ(DispatchFrom(other, "/api/v1/x", writeToken_).Status(), 200);
  // Moves the kernel's clock by the 60 seconds that Retry-After named; after that the same address
  // is let in again.
  web_.Clock().AdvanceSeconds(60);
  EXPECT_EQ(DispatchFrom(attacker, "/api/v1/x", writeToken_).Status(), 200);
}

// The head gate answers from the head alone: a Bearer request to the API with a body passes it on its
// token (not refused for lacking Basic credentials); a wrong token is refused there.
TEST_F(ApiTokenAccess, TheHeadGateChecksTheTokenOfARequestWithABody) {
  // Builds a request head by hand and asks the gate. An empty result means that the body may be
  // read; a value is the refusal to send instead. The length of 2 announces a body that is never
  // supplied, so the answer can rest on the head alone.
  auto gate = [this](const std::string& target, const std::string& authorization) {
    HttpRequestHead head;
    head.method = "POST";
    head.target = target;
    head.headers = {{"Host", "127.0.0.1"}, {"Content-Length", "2"}};
    if (!authorization.empty()) head.headers.emplace_back("Authorization", authorization);
    head.contentLength = 2;
    return RefuseBeforeBody(web_.Kernel(), head, "127.0.0.1");
  };
  EXPECT_FALSE(gate("/api/v1/tests", Bearer(writeToken_)).has_value());
  // A read token passes a POST here as well: the gate checks that the token is valid and leaves
  // the right to the handler.
  EXPECT_FALSE(gate("/api/v1/tests", Bearer(readToken_)).has_value());
  EXPECT_FALSE(gate("/api/v1/tests", BasicAuthorization(kUser, kPassword)).has_value());
  const auto revoked = gate("/api/v1/tests", Bearer(revokedToken_));
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->status, 401);
  EXPECT_NE(revoked->body.find("\"message\""), std::string::npos) << revoked->body;
  const auto page = gate("/savesettings", Bearer(writeToken_));
  ASSERT_TRUE(page.has_value()) << "a token does not open a page";
  EXPECT_EQ(page->status, 401);
  const auto none = gate("/api/v1/tests", "");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 401);

  // Over the wire: the body reaches the handler.
  const HttpReply reply = web_.Request("POST", "/api/v1/tests", {{"Authorization", Bearer(writeToken_)}},
                                       "{\"name\":\"x\"}", "application/json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "write {\"name\":\"x\"}");
}

// The settings page of the tokens: a POST creates a token and shows it once; names are escaped; a
// revoke link leads to a confirmation that changes nothing, its POST revokes; both refuse other sites.
TEST_F(ApiTokenAccess, ThePageCreatesShowsOnceAndRevokesThroughAConfirmation) {
  const std::map<std::string, std::string> login{{"Authorization", BasicAuthorization(kUser, kPassword)}};
  auto post = [&](const std::string& uri, const std::string& form, std::map<std::string, std::string> headers) {
    // insert keeps keys that are already there, so the login is added without replacing a header
    // given by the caller.
    headers.insert(login.begin(), login.end());
    return web_.Request("POST", uri, headers, form, "application/x-www-form-urlencoded");
  };
  // The name decodes to "<b>bold</b>", which would show up as markup wherever the page failed to
  // escape it.
  const HttpReply created = post("/apitokens", "TOKEN_NAME=%3Cb%3Ebold%3C%2Fb%3E&TOKEN_RIGHT=write", {});
  ASSERT_EQ(created.status, 200) << created.body;
  // The answer to the POST itself carries the secret, so no cache may keep it.
  EXPECT_EQ(created.Header("Cache-Control"), "no-store");
  EXPECT_NE(created.body.find("not shown again"), std::string::npos);
  EXPECT_EQ(created.body.find("<b>bold</b>"), std::string::npos) << "the name is escaped";
  EXPECT_NE(created.body.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  const std::string marker = "<code id=\"new-token-value\">";
  const std::size_t at = created.body.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Cuts the token out of the page by its fixed length, starting right after the marker; using it
  // in the next request proves that the shown text is the working token.
  const std::string token = created.body.substr(at + marker.size(), ApiTokenStore::kTokenLength);
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).body, "write ");

  const HttpReply list = web_.Get("/apitokens", login);
  EXPECT_EQ(list.status, 200);
  // Leaves out the four characters "orl_", which tokens have in common, and searches for the part
  // that belongs to this one.
  EXPECT_EQ(list.body.find(token.substr(4)), std::string::npos) << "never shown again";
  EXPECT_NE(list.body.find("revokeapitoken?TOKEN_NAME=%3Cb%3Ebold%3C%2Fb%3E"), std::string::npos) << list.body;

  struct Refusal {
    const char* what;
    std::string form;
    int status;
    std::string inBody;
  };
  // "reader" is taken because the fixture created it; "admin" is neither of the two rights.
  const Refusal refusals[] = {
      {"taken name", "TOKEN_NAME=reader&TOKEN_RIGHT=read", 400, "exists already"},
      {"empty name", "TOKEN_NAME=&TOKEN_RIGHT=read", 400, "needs a name"},
      {"bad right", "TOKEN_NAME=x&TOKEN_RIGHT=admin", 400, "read or write"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const HttpReply reply = post("/apitokens", r.form, {});
    EXPECT_EQ(reply.status, r.status);
    EXPECT_NE(reply.body.find(r.inBody), std::string::npos) << reply.body;
  }
  EXPECT_EQ(post("/apitokens", "TOKEN_NAME=foreign&TOKEN_RIGHT=write", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  // Three entries show that neither the refused forms nor the cross-site POST stored anything, and
  // that the revoked "gone" is not listed.
  EXPECT_EQ(store_.List().size(), 3u) << "reader, writer and the new one";

  const std::string revokeUri = "/revokeapitoken?TOKEN_NAME=%3Cb%3Ebold%3C%2Fb%3E";
  const HttpReply confirm = web_.Get(revokeUri, login);
  EXPECT_EQ(confirm.status, 200);
  EXPECT_NE(confirm.body.find("confirmform"), std::string::npos);
  EXPECT_EQ(confirm.body.find("<b>bold</b>"), std::string::npos);
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).status, 200) << "a GET revokes nothing";
  EXPECT_EQ(post(revokeUri, "", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).status, 200);
  // Only this POST, from the same site and with the login, revokes: it redirects, the token then
  // gets 401, and repeating it finds no such name.
  EXPECT_EQ(post(revokeUri, "", {}).status, 302);
  EXPECT_EQ(web_.Get("/api/v1/x", {{"Authorization", Bearer(token)}}).status, 401);
  EXPECT_EQ(post(revokeUri, "", {}).status, 404) << "already revoked";
  EXPECT_EQ(web_.Get("/revokeapitoken?TOKEN_NAME=nobody", login).status, 404);
}

}  // namespace
}  // namespace orl
