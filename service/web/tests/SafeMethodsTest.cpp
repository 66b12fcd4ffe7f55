// Following a link changes nothing: every route that stores, deletes, copies, switches or restarts
// acts only on POST; GET and HEAD show what it would do; other methods get 405. Requests for a host
// name that is not this machine's are refused while no user name is set (DNS rebinding). Over HTTP
// against a running kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestList.h"
#include "service/platform/fakes/FakeServiceManager.h"
#include "service/web/HostCheck.h"
#include "service/web/RestartPages.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::WebTestKernel;

// Everything a state-changing route could change, read back from the kernel, its tables and its hive.
struct ServiceState {
  int tests = 0, events = 0, data = 0, actions = 0;
  std::string records;  // per record: GUID, ACTIVE, counters, name
  bool monitoring = false;
  std::string username;
  int port = 0;
  std::size_t managerCalls = 0;
  bool operator==(const ServiceState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ServiceState& s) {
  return out << "tests=" << s.tests << " events=" << s.events << " data=" << s.data << " actions=" << s.actions
             << " monitoring=" << s.monitoring << " user=" << s.username << " port=" << s.port
             << " calls=" << s.managerCalls << " records=" << s.records;
}

class SafeMethods : public ::testing::Test {
 protected:
  SafeMethods() : web_(Options(manager_)) {
    manager_.AddService("", kServiceKeyName, "Orbeline", 4);
    // The kernel listens on a port the system picked while its setting stays as stored: a restart page
    // compares the setting with the one the service started with, never with the port it got.
    test_ = web_.AddTest({.name = "web server", .status = 1, .testsSinceChange = 7, .actions = {{false, 1}}});
    other_ = web_.AddTest({.name = "mail server", .testsSinceChange = 3});
    // History to lose: two events of each test.
    for (const std::string& guid : {test_, other_})
      for (int i = 0; i < 2; ++i) EXPECT_EQ(web_.Post("/toggleconnection?GUID=" + guid).status, 302);
    action_ = web_.Kernel().Tests().FindLast(test_)->Actions().front()->Get().GUID;
  }

  static WebTestKernel::Options Options(FakeServiceManager& manager) {
    WebTestKernel::Options options;
    options.serviceManager = &manager;
    options.withRunServices = false;  // nothing runs, so nothing but a route changes the tables
    return options;
  }

  ServiceState State() {
    ServiceState s;
    s.tests = web_.CountRows("TEST");
    s.events = web_.CountRows("TEST_EVENT");
    s.data = web_.CountRows("TEST_DATA");
    s.actions = web_.CountRows("ACTION");
    for (const auto& record : web_.Kernel().Tests().Snapshot()) {
      const TestFields t = record->Get();
      s.records += t.GUID + "," + std::to_string(t.ACTIVE) + "," + std::to_string(t.TESTS_SINCE_CHANGE) + "," +
                   std::to_string(t.TOTAL_TESTS) + "," + t.NAME + ";";
    }
    const TSettings stored = web_.Kernel().ReloadSettings();
    s.monitoring = stored.ServiceStatus;
    s.username = stored.Username;
    s.port = stored.HTTPPort;
    for (const std::string& call : manager_.Calls())
      if (call.rfind("query ", 0) != 0 && call.rfind("list ", 0) != 0) ++s.managerCalls;
    return s;
  }

  FakeServiceManager manager_;
  WebTestKernel web_;
  std::string test_, other_, action_;
};

std::string Q(const std::string& guid) {
  std::string out;
  for (const char c : guid) out += c == '{' ? "%7B" : c == '}' ? "%7D" : std::string(1, c);
  return out;
}

TEST_F(SafeMethods, GetHeadAndOtherMethodsChangeNothingAndGetShowsWhatPostWouldDo) {
  struct Case {
    std::string uri;
    int getStatus;
    std::string shown;  // in the GET answer's body, or its Location for a redirect
  };
  const std::vector<Case> cases = {
      {"/toggleservice", 200, "Turn off monitoring?"},
      {"/toggleconnection?GUID=" + Q(test_), 200, "Disable the test \u201cweb server\u201d?"},
      {"/clearchartdata?selecteditem=" + Q(test_), 200,
       "Delete all measured values and history of the test \u201cweb server\u201d? This cannot be undone."},
      {"/clearallchartdata", 200, "Delete all measured values and history of 2 tests? This cannot be undone."},
      {"/cleareverything", 200, "Delete all measured values and history of 2 tests?"},
      {"/copytest?selecteditem=" + Q(test_), 200, "Copy the test \u201cweb server\u201d?"},
      {"/copylotsatests?count=3&selecteditem=" + Q(test_), 200, "Make 3 copies of the test"},
      {"/restart", 200, "Restart the service now?"},
      {"/savesettings?SERVER_USERNAME=attacker&HTTP_PORT=1529", 302, "settings"},
      {"/savefolder?NAME=new", 302, "folder"},
      {"/deleteconnection?GUID=" + Q(test_) + "&DELETE_CONNECTION=Remove", 200, "Remove"},
      {"/deleteaction?GUID=" + Q(action_) + "&DELETE_ACTION=Remove", 200, "Delete"},
      {"/connection?GUID=" + Q(test_) + "&NAME=renamed&SAVE_CONNECTION=Save", 200, "web server"},
      {"/action?PARENT_GUID=" + Q(test_) + "&SAVE_ACTION=Save&TYPE=SUCCESS", 200, ""},
  };
  const ServiceState before = State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply get = web_.Get(c.uri);
    EXPECT_EQ(get.status, c.getStatus);
    if (c.getStatus == 302) {
      EXPECT_EQ(get.Header("Location").rfind(c.shown, 0), 0u) << get.Header("Location");
    } else {
      EXPECT_NE(get.body.find(c.shown), std::string::npos) << get.body;
    }
    EXPECT_EQ(web_.Request("HEAD", c.uri).status, c.getStatus);
    for (const char* method : {"PUT", "DELETE", "TRACE", "PATCH", "FOO"}) {
      const HttpReply other = web_.Request(method, c.uri);
      EXPECT_EQ(other.status, 405) << method;
      EXPECT_EQ(other.Header("Allow"), "GET, HEAD, POST") << method;
    }
    EXPECT_EQ(State(), before);
  }
}

TEST_F(SafeMethods, TheConfirmationPostsTheSameParametersToTheRoute) {
  const HttpReply page = web_.Get("/clearchartdata?selecteditem=" + Q(test_));
  EXPECT_NE(page.body.find("<form name=\"confirmform\" id=\"confirmform\" method=\"post\" action=\"clearchartdata\">"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<input type=\"hidden\" name=\"selecteditem\" value=\"" + test_ + "\">"), std::string::npos);
  EXPECT_EQ(page.body.find("<%"), std::string::npos);
  // What the button sends: the parameters in the body.
  const int eventsBefore = web_.CountRows("TEST_EVENT");
  const HttpReply posted = web_.Request("POST", "/clearchartdata", {}, "selecteditem=" + Q(test_) + "&CONFIRM=Delete+Data",
                                        "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.status, 302);
  EXPECT_LT(web_.CountRows("TEST_EVENT"), eventsBefore);
  EXPECT_NE(web_.Kernel().Tests().FindLast(test_)->Get().TESTS_SINCE_CHANGE, 7) << "the counters start again";
  // A test that does not exist is not offered.
  EXPECT_EQ(web_.Get("/clearchartdata?selecteditem=%7Bnone%7D").status, 404);
  EXPECT_EQ(web_.Get("/toggleconnection?GUID=%7Bnone%7D").status, 404);
  EXPECT_EQ(web_.Post("/toggleconnection?GUID=%7Bnone%7D").status, 404) << "no answer of nothing done as done";
  EXPECT_EQ(web_.Post("/clearchartdata?selecteditem=%7Bnone%7D").status, 404);
}

TEST_F(SafeMethods, CheckingNowActsOnGetAndPost) {
  // Runs tests only: a link may do it. (No runner here: the operation answers, nothing is stored.)
  EXPECT_EQ(web_.Get("/checkallnow").Header("Location"), "main");
  EXPECT_EQ(web_.Post("/checkallnow").Header("Location"), "main");
  EXPECT_EQ(web_.Request("PUT", "/checkallnow").status, 405);
}

TEST_F(SafeMethods, RestartAsksOnGetRestartsOnPostAndReportsAChangedPort) {
  const HttpReply ask = web_.Get("/restart");
  EXPECT_NE(ask.body.find("Restart the service now?"), std::string::npos);
  EXPECT_EQ(ask.body.find("new port"), std::string::npos);
  for (int i = 0; i < 6; ++i) web_.Get("/restart");
  const std::string asked = std::string("restart ") + kServiceKeyName;
  auto restarts = [&] {
    const auto calls = manager_.Calls();
    return std::count(calls.begin(), calls.end(), asked);
  };
  EXPECT_EQ(restarts(), 0) << "six GETs, no restart";

  // The settings save that changes the port asks for the restart; the page it leads to reports it.
  const int newPort = web_.Port() == 40001 ? 40002 : 40001;
  const HttpReply saved = web_.Request("POST", "/savesettings", {},
                                       "HTTP_PORT=" + std::to_string(newPort) + "&SERVER_USERNAME=&SERVER_PASSWORD=",
                                       "application/x-www-form-urlencoded");
  EXPECT_EQ(saved.status, 302);
  EXPECT_EQ(saved.Header("Location"), "restart");
  for (int i = 0; i < 200 && restarts() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(restarts(), 1);
  const HttpReply report = web_.Get("/restart");
  EXPECT_NE(report.body.find("The web port changed to " + std::to_string(newPort) + "; the service restarts now"),
            std::string::npos)
      << report.body;
  EXPECT_EQ(report.body.find("confirmform"), std::string::npos) << "a report offers no button";
  EXPECT_EQ(restarts(), 1) << "the report restarts nothing";
}

TEST(HostCheck, NamesOfThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},         {"LocalHost:1529", true},      {"localhost.:80", true},
      {"127.0.0.1:1529", true},    {"127.8.9.10", true},          {"[::1]:1529", true},
      {"[::1]", true},             {"[::ffff:127.0.0.1]", true},  {"rebind.example:1529", false},
      {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false}, {"10.0.0.1:1529", false},
      {"[::2]:1529", false},       {"::1", false},                {"", false},
      {"[::1", false},             {"127.1", false},              {"localhost:http", false},
      {"localhost:123456", false}, {"evil.example@localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesLoopbackHost(c.host), c.loopback) << c.host;
  // With a user name set: any host, or only the listed ones (and loopback) once AllowedHosts is set.
  EXPECT_TRUE(HostAccepted("monitor.example:1529", true, ""));
  EXPECT_TRUE(HostAccepted("Monitor.Example:1529", true, "monitor.example, other.example"));
  EXPECT_TRUE(HostAccepted("other.example", true, "monitor.example other.example:8080"));
  EXPECT_FALSE(HostAccepted("evil.example:1529", true, "monitor.example"));
  EXPECT_TRUE(HostAccepted("localhost:1529", true, "monitor.example"));
  EXPECT_FALSE(HostAccepted("monitor.example", false, "monitor.example")) << "without a user name only loopback";
  EXPECT_TRUE(HostAccepted("", false, "")) << "no Host at all: no browser";
}

TEST_F(SafeMethods, AForeignHostIsRefusedWhileNoUserNameIsSet) {
  const ServiceState before = State();
  const std::string port = std::to_string(web_.Port());
  // A rebound name: the browser's page and its Origin agree, so the cross-site rule passes it.
  const std::map<std::string, std::string> rebound = {{"Host", "rebind.example:" + port},
                                                      {"Origin", "http://rebind.example:" + port}};
  const HttpReply saved = web_.Request("POST", "/savesettings", rebound, "SERVER_USERNAME=attacker&HTTP_PORT=" + port,
                                       "application/x-www-form-urlencoded");
  EXPECT_EQ(saved.status, 421);
  EXPECT_NE(saved.body.find("localhost"), std::string::npos);
  EXPECT_EQ(web_.Request("GET", "/main", rebound).status, 421);
  EXPECT_EQ(web_.Request("GET", "/library/default.css", {{"Host", "rebind.example"}}).status, 421)
      << "plain files too, also those answered at once";
  EXPECT_EQ(State(), before);
  for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port})
    EXPECT_EQ(web_.Request("GET", "/library/default.css", {{"Host", host}}).status, 200) << host;
  EXPECT_EQ(web_.Request("GET", "/getserverstatus", {{"Host", "rebind.example"}}).status, 200)
      << "the feed is open to every client anyway";
}

TEST(SafeHeaders, PagesCannotBeFramed) {
  WebTestKernel web;
  const HttpReply page = web.Get("/main");
  EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
  EXPECT_NE(page.Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(web.Get("/restart").Header("X-Frame-Options"), "DENY");
}

}  // namespace
}  // namespace orl
