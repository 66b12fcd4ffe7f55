#include "service/web/WebDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "common/TDBClient.h"
#include "service/core/ErrorText.h"
#include "service/http/HttpSession.h"
#include "service/http/LoginThrottle.h"
#include "service/web/Credentials.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/HtmlText.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::BasicAuthorization;
using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

const char kAuthenticationFailedBody[] =
    "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>The user name or password "
    "was not accepted. Enter the user name and password set on the settings page of this web "
    "interface.</body></html>";

TEST(Authentication, BasicCredentialsAgainstTheSettings) {
  struct Case {
    const char* what;
    std::string configuredUser, configuredPassword;
    std::map<std::string, std::string> headers;
    bool passes;
  };
  const Case cases[] = {
      {"no header", "admin", "s3cret", {}, false},
      {"wrong password", "admin", "s3cret", {{"Authorization", BasicAuthorization("admin", "S3cret")}}, false},
      {"wrong user name", "admin", "s3cret", {{"Authorization", BasicAuthorization("Admin", "s3cret")}}, false},
      {"password a prefix", "admin", "s3cret", {{"Authorization", BasicAuthorization("admin", "s3c")}}, false},
      {"malformed header", "admin", "s3cret", {{"Authorization", "Basic !!!not-base64"}}, false},
      {"other scheme", "admin", "s3cret", {{"Authorization", "Bearer abc"}}, false},
      {"right ones", "admin", "s3cret", {{"Authorization", BasicAuthorization("admin", "s3cret")}}, true},
      {"empty password set", "admin", "", {{"Authorization", BasicAuthorization("admin", "")}}, true},
      {"empty user name, no header", "", "", {}, true},
      {"empty user name, any header", "", "ignored", {{"Authorization", BasicAuthorization("x", "y")}}, true},
  };
  WebTestKernel web;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    web.Kernel().ChangeSettings([&](TSettings& s) {
      s.Username = c.configuredUser;
      s.Password = c.configuredPassword;
    });
    const HttpReply reply = web.Get("/help/VTP.htm", c.headers);
    if (c.passes) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find("Orbeline"), std::string::npos);
    } else {
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"Orbeline\"");
      EXPECT_EQ(reply.body, kAuthenticationFailedBody);
    }
  }
}

TEST(Authentication, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},       {"127.255.3.4", true},      {"::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:127.9.8.7", true}, {"0:0:0:0:0:0:0:1", true},
      {"10.200.0.2", false},     {"192.168.1.5", false},     {"128.0.0.1", false},
      {"126.255.255.255", false}, {"0.0.0.0", false},        {"::", false},
      {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},    {"fe80::1", false},
      {"::2", false},            {"", false},                {"localhost", false},
      {"127.0.0.1 ", false},     {"127.0.0.1.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << "\"" << c.address << "\"";
}

// Dispatches a request made up in process, as if it came from clientAddress.
WebResponse DispatchFrom(WebTestKernel& web, const std::string& path, const std::string& clientAddress,
                         const std::string& user = {}, const std::string& password = {}) {
  WebRequest request("GET", path, {}, user, password, &web.Kernel().Sessions());
  request.SetClientAddress(clientAddress);
  WebResponse response;
  Dispatch(web.Kernel(), request, response, DefaultRoutes());
  return response;
}

// Guessing passwords: after five failures within a minute an address gets 429 with Retry-After,
// whatever it sends, for a minute, then two, four... Other addresses log in as before.
TEST(Authentication, RepeatedFailedLogInsLockTheAddressOutForAGrowingTime) {
  WebTestKernel::Options options;
  options.username = "admin";
  options.password = "s3cret";
  WebTestKernel web(options);
  const std::string attacker = "10.200.0.9", other = "10.200.0.10";
  auto attempt = [&](const std::string& from, const std::string& password) {
    return DispatchFrom(web, "/threadinfo", from, "admin", password);
  };
  EXPECT_EQ(DispatchFrom(web, "/threadinfo", attacker).Status(), 401) << "no credentials: no failed attempt";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(attacker, "guess" + std::to_string(i)).Status(), 401) << i;
  WebResponse locked = attempt(attacker, "guess5");
  EXPECT_EQ(locked.Status(), 429);
  EXPECT_EQ(locked.Header("Retry-After"), "60");
  EXPECT_EQ(attempt(attacker, "s3cret").Status(), 429) << "locked out even with the right password";
  EXPECT_EQ(attempt(other, "s3cret").Status(), 200) << "another address is not slowed";
  EXPECT_EQ(DispatchFrom(web, "/getserverstatus", attacker).Status(), 200) << "the feed needs no log-in";

  web.Clock().AdvanceSeconds(59);
  EXPECT_EQ(attempt(attacker, "s3cret").Header("Retry-After"), "1");
  web.Clock().AdvanceSeconds(1);
  EXPECT_EQ(attempt(attacker, "guess6").Status(), 401) << "the lock-out is over";
  for (int i = 0; i < 4; ++i) attempt(attacker, "again");
  EXPECT_EQ(attempt(attacker, "again").Header("Retry-After"), "120") << "a second lock-out lasts twice as long";

  // Failures spread wider than a minute apart never lock an address out.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(attempt(other, "typo").Status(), 401) << i;
    web.Clock().AdvanceSeconds(i % 4 == 3 ? 61 : 1);
  }
  // A correct log-in forgets the failures.
  web.Clock().AdvanceSeconds(200);
  for (int i = 0; i < 4; ++i) attempt(attacker, "x");
  EXPECT_EQ(attempt(attacker, "s3cret").Status(), 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(attacker, "x").Status(), 401);
}

// An attacker with many addresses: once all addresses together have failed kGlobalFailuresPerWindow
// times in a window, each further address gets one check and is then locked out, and addresses that
// failed wait for the window's end; an address that never failed is still checked and may log in.
TEST(LoginThrottle, ManyAddressesShareOneBudgetOfFailures) {
  LoginThrottle throttle;
  const double start = 5000;
  double now = start;
  int checks = 0;
  auto guessFrom = [&](const std::string& address) {
    int tries = 0;
    while (throttle.RetryAfter(address, now) == 0 && tries < 10) {
      throttle.Failed(address, now);
      ++tries;
      ++checks;
      now += 0.001;
    }
    return tries;
  };
  throttle.Failed("10.9.0.1", now);  // the owner mistyped once, before the attack
  ++checks;
  const int perAddress = LoginThrottle::kMaxFailures;
  const int fullAddresses = (LoginThrottle::kGlobalFailuresPerWindow - 1) / perAddress;
  for (int i = 0; i < fullAddresses; ++i) EXPECT_EQ(guessFrom("10.1.0." + std::to_string(i)), perAddress) << i;
  for (int i = 0; i < 400; ++i) guessFrom("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  EXPECT_LE(checks, LoginThrottle::kGlobalFailuresPerWindow + 400) << "one check per address once the budget is spent";

  EXPECT_GT(throttle.RetryAfter("10.9.0.1", now), 0) << "an address that failed in the window waits";
  EXPECT_EQ(throttle.RetryAfter("10.9.0.2", now), 0) << "an address that never failed is checked";
  throttle.Succeeded("10.9.0.2");
  EXPECT_EQ(throttle.RetryAfter("10.9.0.1", start + LoginThrottle::kWindowSeconds + 1), 0)
      << "the window's end lifts the wait of an address that was not locked out";
  // A new window: the budget is whole again, an address fails up to its own limit.
  now = start + 10 * LoginThrottle::kMaxLockSeconds;
  EXPECT_EQ(guessFrom("10.3.0.1"), perAddress);
}

TEST(LoginThrottle, KeepsAtMostItsCapacityAndDropsTheLongestUnusedFirst) {
  LoginThrottle throttle(100);
  double now = 1000;
  for (int i = 0; i < 5; ++i) throttle.Failed("10.0.0.1", now);  // locked out
  ASSERT_GT(throttle.RetryAfter("10.0.0.1", now), 0);
  for (int i = 0; i < 10000; ++i) throttle.Failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), now += 0.001);
  EXPECT_LE(throttle.Size(), 100u);
  EXPECT_EQ(throttle.RetryAfter("10.0.0.1", now), 0) << "the oldest entry made room";
  // Lock-outs grow to at most an hour.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 5; ++i) throttle.Failed("10.0.0.2", now);
    EXPECT_LE(throttle.RetryAfter("10.0.0.2", now), 3600);
    now += throttle.RetryAfter("10.0.0.2", now);
  }
  for (int i = 0; i < 5; ++i) throttle.Failed("10.0.0.2", now);
  EXPECT_EQ(throttle.RetryAfter("10.0.0.2", now), 3600);
}

TEST(Authentication, WithoutAUserNameOnlyThisMachineIsServed) {
  WebTestKernel web;
  for (const std::string path : {"/help/VTP.htm", "/threadinfo", "/images/1ph.gif"}) {
    SCOPED_TRACE(path);
    for (const std::string local : {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"})
      EXPECT_EQ(DispatchFrom(web, path, local).Status(), 200) << local;
    const std::size_t sessions = web.Kernel().Sessions().Count();
    for (const std::string remote : {"10.200.0.2", "192.168.1.5", "::ffff:10.200.0.2", "fe80::1"}) {
      const WebResponse refused = DispatchFrom(web, path, remote, "anyone", "anything");
      EXPECT_EQ(refused.Status(), 403) << remote;
      EXPECT_EQ(refused.Header("WWW-Authenticate"), "") << "no log-in exists to ask for";
      const std::string& body = refused.ContentText();
      EXPECT_NE(body.find("Local access only"), std::string::npos);
      EXPECT_NE(body.find("ssh -L " + std::to_string(web.Port()) + ":localhost:" + std::to_string(web.Port())),
                std::string::npos);
      EXPECT_NE(body.find("registry/HKEY_LOCAL_MACHINE.reg"), std::string::npos);
      EXPECT_NE(body.find("Software\\YAR Software, Inc.\\Orbeline\\Settings]"), std::string::npos);
      EXPECT_NE(body.find("ORL SCRAMBLE"), std::string::npos);
    }
    EXPECT_EQ(web.Kernel().Sessions().Count(), sessions) << "a refused request creates no session";
  }
  // The tray clients on other machines poll the feed without credentials.
  EXPECT_EQ(DispatchFrom(web, "/getserverstatus", "10.200.0.2").Status(), 200);
  EXPECT_EQ(DispatchFrom(web, "/getserverstatus", "10.200.0.2").ContentText(), "no items\r\n");
}

TEST(Authentication, OnceAUserNameIsSetEveryAddressNeedsTheCredentials) {
  WebTestKernel web;
  web.Kernel().ChangeSettings([](TSettings& s) {
    s.Username = "admin";
    s.Password = "s3cret";
  });
  for (const std::string address : {"10.200.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    const WebResponse asked = DispatchFrom(web, "/help/VTP.htm", address);
    EXPECT_EQ(asked.Status(), 401);
    EXPECT_EQ(asked.ContentText(), kAuthenticationFailedBody);
    EXPECT_EQ(DispatchFrom(web, "/help/VTP.htm", address, "admin", "wrong").Status(), 401);
    EXPECT_EQ(DispatchFrom(web, "/help/VTP.htm", address, "admin", "s3cret").Status(), 200);
    EXPECT_EQ(DispatchFrom(web, "/getserverstatus", address).Status(), 200);
  }
  // Over a real connection from this machine the same holds.
  EXPECT_EQ(web.Get("/help/VTP.htm").status, 401);
  EXPECT_EQ(web.Get("/help/VTP.htm", {{"Authorization", BasicAuthorization("admin", "s3cret")}}).status, 200);
}

TEST(Authentication, ARealConnectionFromThisMachinePassesWithoutAUserName) {
  WebTestKernel web;
  const HttpReply reply = web.Get("/help/VTP.htm");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Orbeline"), std::string::npos);
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
}

// Routes that answer with their own pattern, to see which row takes a path.
WebTestKernel::Options RecordingRoutes() {
  WebTestKernel::Options options;
  options.customRoutes = true;
  options.routes = DefaultRoutes();
  auto record = [](std::string name) {
    return [name](PageContext&, WebRequest&, WebResponse& response) { response.SetContentText("route " + name); };
  };
  options.routes.mainPage = record("main");
  for (auto& route : options.routes.table) route.handler = record(route.pattern);
  return options;
}

TEST(Routing, TheFirstMatchingRowInTableOrderAnswers) {
  WebTestKernel web(RecordingRoutes());
  struct Case {
    std::string uri;
    std::string expected;  // the answering route, or "" for the plain file route (404 here)
  };
  const Case cases[] = {
      {"/", "main"},
      {"/main", "main"},
      {"/MAIN", "main"},
      {"/MainPage?sortby=2D", "main"},
      {"/main?CANCEL=yes", "main"},
      {"/actionlist?GUID=x", "/actionlist"},
      {"/action?GUID=x", "/action"},
      {"/ActionList", "/actionlist"},
      {"/popupaction?getType=1", "/popupaction"},
      {"/popup?getType=1", "/popup"},
      {"/settings", "/settings"},
      {"/settings?tab=2", "/settings"},
      {"/SETTINGS", "/settings"},
      {"/settingsx", ""},
      {"/settings/more", ""},
      {"/savesettings", "/savesettings"},
      {"/help/VTP.htm", "/help/"},
      {"/HELP/x.html", "/help/"},
      {"/help/images/a.gif", ""},
      {"/deleteconnection?GUID=x", "/deleteconnection"},
      {"/connection?GUID=x", "/connection"},
      {"/deleteaction?GUID=x", "/deleteaction"},
      {"/checkallnow", "/checkallnow"},
      {"/checknow", "/checknow"},
      {"/cleareverything", "/cleareverything"},
      {"/cleareverything/x", ""},
      {"/clearallchartdata", "/clearallchartdata"},
      {"/clearchartdata", "/clearchartdata"},
      {"/bigpieimage", "/bigpieimage"},
      {"/threadinfo", "/threadinfo"},
      {"/toggleservice", "/toggleservice"},
      {"/toggleconnection", "/toggleconnection"},
      {"/downloadarea", "/downloadarea"},
      {"/nothing-here.gif", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply reply = web.Post(c.uri);  // a POST reaches every row's handler
    if (c.expected.empty()) {
      EXPECT_EQ(reply.status, 404);
    } else {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "route " + c.expected);
    }
  }
}

TEST(Routing, CancelRedirectsEveryRequestButTheMainPage) {
  WebTestKernel web(RecordingRoutes());
  for (const std::string uri : {"/connection?GUID=x&CANCEL=Cancel", "/settings?cancel=1", "/images/1ph.gif?CANCEL=x"}) {
    SCOPED_TRACE(uri);
    const HttpReply reply = web.Get(uri);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.Header("Location"), "main");
  }
  // A posted form's CANCEL counts too; an empty one does not.
  HttpReply posted = web.Request("POST", "/action", {}, "NAME=a&CANCEL=Cancel", "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.status, 302);
  EXPECT_EQ(web.Get("/action?CANCEL=").body, "route /action");
  EXPECT_EQ(web.Get("/main?CANCEL=x").body, "route main");
}

TEST(Routing, ParametersBodyFirstWithoutRegardToCaseFirstOneWins) {
  WebTestKernel::Options options;
  options.customRoutes = true;
  options.routes = DefaultRoutes();
  options.routes.table.insert(options.routes.table.begin(),
                              {"/echo", RouteMatch::kPrefix, [](PageContext&, WebRequest& request, WebResponse& response) {
                                 response.SetContentText(request.Param("GUID") + "|" + request.Param("name") + "|" +
                                                         request.Param("missing") + "|" + request.Path());
                               }});
  WebTestKernel web(options);
  EXPECT_EQ(web.Get("/echo?guid=%7BA%7D&NAME=x+y%26z&name=second").body, "{A}|x y&z||/echo");
  EXPECT_EQ(web.Request("POST", "/echo?GUID=query&name=q", {}, "Guid=body&Name=%3Cb%3E",
                        "application/x-www-form-urlencoded; charset=UTF-8")
                .body,
            "body|<b>||/echo");
  // A body of another type is no form.
  EXPECT_EQ(web.Request("POST", "/echo?GUID=query", {}, "GUID=body", "text/plain").body, "query|||/echo");
  EXPECT_EQ(web.Get("/ech%6f%20x").body, "|||/echo x") << "the path is matched decoded";
}

TEST(ToggleConnection, TwiceWritesTwoEventsAndRedirectsToTheTest) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "folder", .commType = -1});
  const std::string guid = web.AddTest({.name = "ping", .active = true, .status = 1, .testsSinceChange = 5,
                                        .parentGuid = folder});
  HttpReply off = web.Post("/toggleconnection?GUID=" + guid);
  EXPECT_EQ(off.status, 302);
  EXPECT_EQ(off.Header("Location"), "main?topitem=" + folder + "&selecteditem=" + guid);
  EXPECT_FALSE(web.Kernel().Tests().FindLast(guid)->Get().ACTIVE);
  EXPECT_EQ(web.Get("/getserverstatus").body, guid + ",-1\r\n");

  HttpReply on = web.Post("/toggleconnection?GUID=" + guid);
  EXPECT_EQ(on.status, 302);
  EXPECT_TRUE(web.Kernel().Tests().FindLast(guid)->Get().ACTIVE);
  // Switching on runs the test at once (its run may add an event of its own after these two).
  EXPECT_EQ(web.Runs().WaitForRuns(1), std::vector<std::string>{guid});
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  const auto events = web.Events(guid);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
            (std::vector<std::string>{"3,2,Test disabled.", "2,3,Test enabled."}));
  // The change is stored.
  TDBClient db;
  db.Connect(web.Kernel().Database());
  auto st = db.Prepare("SELECT ACTIVE FROM TEST WHERE GUID = :GUID");
  st.Bind("GUID", guid);
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Int(0), 1);
}

TEST(ToggleConnection, AnUnknownGuidIsNotFound) {
  WebTestKernel web;
  const HttpReply reply = web.Post("/toggleconnection?GUID=%7B00000000-0000-0000-0000-000000000000%7D");
  EXPECT_EQ(reply.status, 404);
  EXPECT_NE(reply.body.find("No test has this identifier"), std::string::npos);
}

TEST(ToggleService, StopsAndStartsMonitoringWithAnEventForEveryRecord) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "folder", .commType = -1});
  const std::string failing = web.AddTest({.status = 1, .testsSinceChange = 4});
  const std::string passing = web.AddTest({.status = 0, .testsSinceChange = 4});
  const std::string off = web.AddTest({.active = false});

  HttpReply reply = web.Post("/toggleservice");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  EXPECT_FALSE(web.Kernel().Settings().ServiceStatus);
  EXPECT_FALSE(web.Kernel().ReloadSettings().ServiceStatus) << "written to the registry";
  EXPECT_EQ(web.Get("/getserverstatus").body, "not monitoring\r\n");
  web.Get("/checkallnow");
  EXPECT_TRUE(web.Runs().Runs().empty()) << "nothing runs while monitoring is off";

  web.Post("/toggleservice");
  EXPECT_TRUE(web.Kernel().Settings().ServiceStatus);
  auto runs = web.Runs().WaitForRuns(2);
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  auto firstTwo = [&](const std::string& guid) {
    auto events = web.Events(guid);  // a run may add an event of its own after these
    if (events.size() > 2) events.resize(2);
    return events;
  };
  EXPECT_EQ(firstTwo(folder), (std::vector<std::string>{"3,0,Monitoring stopped.", "0,3,Monitoring started."}));
  EXPECT_EQ(firstTwo(failing), (std::vector<std::string>{"3,2,Monitoring stopped.", "2,3,Monitoring started."}));
  EXPECT_EQ(firstTwo(passing), (std::vector<std::string>{"3,0,Monitoring stopped.", "0,3,Monitoring started."}));
  EXPECT_EQ(web.Events(off).size(), 2u);
  std::sort(runs.begin(), runs.end());
  std::vector<std::string> expected = {failing, passing};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runs, expected) << "every active test runs when monitoring starts";
}

TEST(CheckNow, OneTestOrAll) {
  WebTestKernel web;
  const std::string a = web.AddTest({.name = "a"});
  const std::string b = web.AddTest({.name = "b"});
  web.AddTest({.name = "off", .active = false});
  HttpReply reply = web.Get("/checknow?selecteditem=" + b);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  EXPECT_EQ(web.Runs().WaitForRuns(1), std::vector<std::string>{b});
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));

  web.Get("/checknow");  // no test named: all of them
  auto runs = web.Runs().WaitForRuns(3);
  ASSERT_EQ(runs.size(), 3u);
  std::vector<std::string> rest(runs.begin() + 1, runs.end());
  std::sort(rest.begin(), rest.end());
  std::vector<std::string> expected = {a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rest, expected);
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));

  EXPECT_EQ(web.Get("/checkallnow").Header("Location"), "main");
  EXPECT_EQ(web.Runs().WaitForRuns(5).size(), 5u);
}

TEST(ClearData, ResetsOneTestOrAllAndDeletesHistory) {
  WebTestKernel web;
  const std::string a = web.AddTest({.status = 1, .testsSinceChange = 7});
  const std::string b = web.AddTest({.status = 1, .testsSinceChange = 7});
  for (const auto& guid : {a, b}) {
    auto record = web.Kernel().Tests().FindLast(guid);
    record->AddDataValue(web.Clock().Now(), 12.5);
    record->AddStatusEvent(2, 0, web.Clock().Now(), "failed");
  }
  web.Clock().AdvanceSeconds(60);
  const double now = web.Clock().Now();

  HttpReply reply = web.Post("/clearchartdata?selecteditem=" + a);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  const TestFields t = web.Kernel().Tests().FindLast(a)->Get();
  EXPECT_EQ(t.STATUS, 0);
  EXPECT_EQ(t.TESTS_SINCE_CHANGE, 1000);
  EXPECT_EQ(t.TOTAL_TESTS, 1);
  EXPECT_EQ(t.TOTAL_SUCCESSFUL_TESTS, 1);
  EXPECT_DOUBLE_EQ(t.MONITORING_STARTED, now);
  EXPECT_EQ(t.LAST_TESTED, 0);
  EXPECT_TRUE(web.Events(a).empty());
  EXPECT_EQ(web.Events(b).size(), 1u) << "the other test keeps its history";
  EXPECT_EQ(web.Kernel().Tests().FindLast(b)->Get().STATUS, 1);
  EXPECT_EQ(web.Post("/clearchartdata?selecteditem=unknown").status, 404);

  web.Post("/clearallchartdata");
  EXPECT_EQ(web.Kernel().Tests().FindLast(b)->Get().TESTS_SINCE_CHANGE, 1000);
  EXPECT_EQ(web.CountRows("TEST_EVENT"), 0);
  EXPECT_EQ(web.CountRows("TEST_DATA"), 0);

  web.Kernel().Tests().FindLast(a)->AddStatusEvent(2, 0, now, "again");
  reply = web.Post("/cleareverything");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(web.CountRows("TEST_EVENT"), 0);
}

TEST(ThreadInfo, ShowsWorkersUtilityThreadsAndTestsEscaped) {
  WebTestKernel web;
  const std::string a = web.AddTest({.name = "a"});
  const std::string b = web.AddTest({.name = "b"});
  web.Kernel().Tests().FindLast(b)->Update([](TestFields& t) { t.LAST_ERROR = "<script>alert(1)</script>"; });
  web.Get("/checknow?selecteditem=" + a);
  web.Runs().WaitForRuns(1);
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));
  // The sweeper's message is plain text like every other thread's: the page escapes it.
  web.Kernel().SweeperThread()->SetMessage("Sweep completed. Fail - SweeperThread: <no table> & more");

  const HttpReply reply = web.Get("/threadinfo");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/HTML");
  const auto workers = web.Kernel().WorkerSnapshot();
  ASSERT_EQ(workers.size(), 1u);
  auto state = [](TUtilityThread* t) { return t->State(); };
  auto message = [](TUtilityThread* t) { return t->Message(); };
  TVTKernel& k = web.Kernel();
  const std::string expected =
      "<html><body>Thread count: 1<BR>Idle threads: 1<BR>Checking connections: 0"
      "<BR>Due runs skipped (no free worker) since start: 0<BR>Due runs skipped in the last minute: 0"
      "<BR>Sweeper thread state: " + state(k.SweeperThread()) +
      "<BR>Sweeper thread message: Sweep completed. Fail - SweeperThread: &lt;no table&gt; &amp; more"
      "<BR>Check thread: " + state(k.CheckThread()) + "<BR>Check thread last error: " + message(k.CheckThread()) +
      "<BR>Backup thread state: " + state(k.BackupThread()) + "<BR>Backup thread message: " + message(k.BackupThread()) +
      "<BR><HR><BR>Thread number 0 last error: " + LastErrorHtml(workers[0].LastMessage).Str() +
      "<BR><HR><BR>Test 0 last error: " + HtmlText(web.Kernel().Tests().FindLast(a)->Get().LAST_ERROR) +
      "<BR>Test 1 last error: &lt;script&gt;alert(1)&lt;/script&gt; " + kSearchLinkStart + kSearchLinkQuery +
      "%3Cscript%3Ealert%281%29%3C%2Fscript%3E" + kSearchLinkEnd + "</body></html>";
  EXPECT_EQ(reply.body, expected);
}

TEST(ThreadInfo, ShowsADetailTextWithItsSearchLinkOnceEscaped) {
  WebTestKernel web;
  const std::string detail = ErrorWithSearchLink("Socket Error # 10061 \"refused\" <b>&");
  web.Runs().SetDetailText(detail);
  const std::string guid = web.AddTest({.name = "a"});
  web.Get("/checknow?selecteditem=" + guid);
  web.Runs().WaitForRuns(1);
  ASSERT_TRUE(web.Kernel().Workers()->WaitUntilIdle(std::chrono::seconds(10)));

  const std::string body = web.Get("/threadinfo").body;
  const std::string shown = "Socket Error # 10061 &quot;refused&quot; &lt;b&gt;&amp; " + std::string(kSearchLinkStart);
  EXPECT_NE(body.find("<BR>Thread number 0 last error: " + shown), std::string::npos) << body;
  EXPECT_NE(body.find("<BR>Test 0 last error: " + shown), std::string::npos) << body;
  EXPECT_EQ(body.find("&amp;quot;"), std::string::npos) << body;
  EXPECT_EQ(body.find("&lt;font"), std::string::npos) << "the search link is a link, not visible markup";
}

TEST(Sessions, PagesGetACookieTheSessionKeepsNoPassword) {
  WebTestKernel::Options options;
  options.username = "admin";
  options.password = "s3cret";
  WebTestKernel web(options);
  const std::map<std::string, std::string> auth = {{"Authorization", BasicAuthorization("admin", "s3cret")}};
  const HttpReply first = web.Get("/threadinfo", auth);
  const std::string cookie = first.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("ORLSESSIONID=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  const std::string id = cookie.substr(13, 32);
  auto session = web.Kernel().Sessions().Find(id);
  ASSERT_TRUE(session);
  {
    std::lock_guard lock(session->Lock());
    EXPECT_EQ(session->Value("UserName"), "admin");
    EXPECT_EQ(session->Value("Password"), "");
  }
  // The browser's cookie brings the same session back: no new cookie.
  auto withCookie = auth;
  withCookie["Cookie"] = "ORLSESSIONID=" + id;
  EXPECT_EQ(web.Get("/threadinfo", withCookie).Header("Set-Cookie"), "");
  // A refused request and a plain file create no session.
  EXPECT_EQ(web.Get("/threadinfo").Header("Set-Cookie"), "");
  EXPECT_EQ(web.Get("/images/1ph.gif", auth).Header("Set-Cookie"), "");
  EXPECT_EQ(web.Kernel().Sessions().Count(), 1u);
}

TEST(Errors, AnErrorInARouteIsAnswered500WithItsMessage) {
  WebTestKernel::Options options;
  options.customRoutes = true;
  options.routes = DefaultRoutes();
  options.routes.table.insert(options.routes.table.begin(),
                              {"/fail", RouteMatch::kPrefix, [](PageContext&, WebRequest&, WebResponse&) {
                                 throw std::runtime_error("the disk is on fire");
                               }});
  WebTestKernel web(options);
  const HttpReply reply = web.Get("/fail");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "the disk is on fire");
  EXPECT_EQ(web.Get("/getserverstatus").status, 200) << "the service goes on";
}

}  // namespace
}  // namespace orl
