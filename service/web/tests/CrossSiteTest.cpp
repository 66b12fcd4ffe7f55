#include "service/web/CrossSite.h"

#include <gtest/gtest.h>

#include <set>

#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

TEST(CrossSite, HeadersThatMarkARequestAsComingFromAnotherSite) {
  struct Case {
    const char* what;
    RequestSource source;
    bool crossSite;
  };
  const Case cases[] = {
      {"no headers (scripts, the tray client)", {}, false},
      {"Sec-Fetch-Site same-origin", {"same-origin", "", "", "127.0.0.1:1529"}, false},
      {"Sec-Fetch-Site none (typed address, bookmark)", {"none", "", "", "127.0.0.1:1529"}, false},
      {"Sec-Fetch-Site cross-site", {"cross-site", "", "", "127.0.0.1:1529"}, true},
      {"Sec-Fetch-Site same-site", {"same-site", "", "", "127.0.0.1:1529"}, true},
      {"Sec-Fetch-Site any other value", {"maybe", "", "", "127.0.0.1:1529"}, true},
      {"Sec-Fetch-Site decides over a matching Origin", {"cross-site", "http://127.0.0.1:1529", "", "127.0.0.1:1529"}, true},
      {"Sec-Fetch-Site decides over a foreign Referer", {"same-origin", "", "http://evil.example/x", "127.0.0.1:1529"}, false},
      {"Sec-Fetch-Site in capitals", {"Same-Origin", "", "", "127.0.0.1:1529"}, false},
      {"Origin of the service", {"", "http://127.0.0.1:1529", "", "127.0.0.1:1529"}, false},
      {"Origin, host in other letter case", {"", "http://MyHost:1529", "", "myhost:1529"}, false},
      {"Origin of another host", {"", "http://evil.example", "", "127.0.0.1:1529"}, true},
      {"Origin of another port", {"", "http://127.0.0.1:8080", "", "127.0.0.1:1529"}, true},
      {"Origin with the default port, Host without one", {"", "http://monitor", "", "monitor:80"}, false},
      {"Origin on port 80, Host on 1529", {"", "http://monitor", "", "monitor:1529"}, true},
      {"Origin null (sandboxed page, file)", {"", "null", "", "127.0.0.1:1529"}, true},
      {"Origin that is no URL", {"", "127.0.0.1:1529", "", "127.0.0.1:1529"}, true},
      {"Origin without a Host header", {"", "http://127.0.0.1:1529", "", ""}, true},
      {"Origin of an IPv6 service", {"", "http://[::1]:1529", "", "[::1]:1529"}, false},
      {"Origin of another IPv6 port", {"", "http://[::1]:1530", "", "[::1]:1529"}, true},
      {"Referer of the service", {"", "", "http://127.0.0.1:1529/main?sortby=1A", "127.0.0.1:1529"}, false},
      {"Referer of another host", {"", "", "http://evil.example/page.html", "127.0.0.1:1529"}, true},
      {"Referer naming the host in its path only", {"", "", "http://evil.example/127.0.0.1:1529/", "127.0.0.1:1529"}, true},
      {"Referer with user information", {"", "", "http://127.0.0.1:1529@evil.example/", "127.0.0.1:1529"}, true},
      {"matching Origin, foreign Referer", {"", "http://127.0.0.1:1529", "http://evil.example/", "127.0.0.1:1529"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsCrossSite(c.source), c.crossSite);
  }
}

// Over HTTP: every combination of headers against a state-changing route and a read-only one.
TEST(CrossSite, StateChangingRoutesRefuseCrossSiteRequestsReadOnlyRoutesServeThem) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "ping", .active = true});
  const std::string self = "http://127.0.0.1:" + std::to_string(web.Port());
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    bool refused;  // on the state-changing route
  };
  const Case cases[] = {
      {"no headers", {}, false},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"none", {{"Sec-Fetch-Site", "none"}}, false},
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"same-site", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"own Origin", {{"Origin", self}}, false},
      {"foreign Origin", {{"Origin", "http://evil.example"}}, true},
      {"own Referer", {{"Referer", self + "/main"}}, false},
      {"foreign Referer", {{"Referer", "http://evil.example/attack.html"}}, true},
      {"own port, other host", {{"Referer", "http://localhost.evil.example:" + std::to_string(web.Port()) + "/"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool before = web.Kernel().Tests().FindLast(guid)->Get().ACTIVE;
    const HttpReply toggle = web.Post("/toggleconnection?GUID=" + guid, c.headers);
    const bool after = web.Kernel().Tests().FindLast(guid)->Get().ACTIVE;
    if (c.refused) {
      EXPECT_EQ(toggle.status, 403);
      EXPECT_NE(toggle.body.find("another web site"), std::string::npos);
      EXPECT_EQ(after, before) << "a refused request changes nothing";
    } else {
      EXPECT_EQ(toggle.status, 302);
      EXPECT_NE(after, before);
    }
    // Read-only routes answer whatever the source: a help page and the status feed.
    EXPECT_EQ(web.Get("/help/VTP.htm", c.headers).status, 200);
    EXPECT_EQ(web.Get("/getserverstatus", c.headers).status, 200);
  }
}

TEST(CrossSite, EveryRouteThatChangesStateIsMarked) {
  const WebRoutes routes = DefaultRoutes();
  const std::set<std::string> changing = {"/toggleservice", "/savesettings",   "/restart",        "/connection",
                                          "/deleteconnection", "/action",      "/deleteaction",   "/savefolder",
                                          "/toggleconnection", "/copytest",    "/copylotsatests", "/checknow",
                                          "/checkallnow",   "/cleareverything", "/clearchartdata", "/clearallchartdata",
                                          "/apitokens",     "/revokeapitoken", "/maintenance"};
  for (const Route& route : routes.table) {
    SCOPED_TRACE(route.pattern);
    EXPECT_EQ(route.effect != RouteEffect::kReadOnly, changing.count(route.pattern) == 1);
  }
}

TEST(CrossSite, AMarkedRowIsRefusedEvenBeforeItsPageExists) {
  // A marked row without a page: a cross-site post is refused, a same-site one falls to the file route.
  WebTestKernel::Options options;
  options.routes = DefaultRoutes();
  options.routes.table.insert(options.routes.table.begin(),
                              Route{"/pagetocome", RouteMatch::kPrefix, nullptr, RouteEffect::kChangesState});
  options.customRoutes = true;
  WebTestKernel web(options);
  EXPECT_EQ(web.Request("POST", "/pagetocome", {{"Sec-Fetch-Site", "cross-site"}}, "HTTPPort=1",
                        "application/x-www-form-urlencoded")
                .status,
            403);
  EXPECT_EQ(web.Get("/pagetocome", {{"Sec-Fetch-Site", "same-origin"}}).status, 404);
}

TEST(CrossSite, TheSessionCookieIsHttpOnlyAndSameSiteLax) {
  WebTestKernel web;
  const HttpReply reply = web.Get("/threadinfo");
  const std::string cookie = reply.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("ORLSESSIONID=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Lax"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
}

}  // namespace
}  // namespace orl
