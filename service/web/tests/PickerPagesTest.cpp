// The picker pop-ups over real HTTP against a running kernel: which list each choice shows, the field
// its script writes, the empty texts, the account switch around a machine's lists, the auto-fields,
// the performance names of this machine, and entries that must stay text in the page and the script.
#include "service/web/PickerPages.h"

#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "common/ServiceManager.h"
#include "service/core/TServerConnection.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/platform/fakes/FakeServiceManager.h"
#include "service/platform/linux/LinuxMachineInventory.h"
#include "service/platform/linux/ProcPerformanceSource.h"
#include "service/web/PasswordField.h"
#include "service/web/tests/WebTestKernel.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

// A service manager that notes under which account each listing ran (the fake switch keeps the
// account per thread).
class AccountSeeingServices final : public ServiceManager {
 public:
  explicit AccountSeeingServices(FakeImpersonation& accounts) : accounts_(accounts) {}
  bool ListServices(const std::string& machine, std::vector<ServiceEntry>& out) override {
    {
      std::lock_guard g(mu_);
      seen_.push_back(machine + " as " + accounts_.CurrentAccount());
    }
    return inner.ListServices(machine, out);
  }
  int QueryState(const std::string& machine, const std::string& key) override { return inner.QueryState(machine, key); }
  std::string StartService(const std::string& key) override { return inner.StartService(key); }
  std::string StopService(const std::string& key) override { return inner.StopService(key); }
  std::vector<std::string> Seen() {
    std::lock_guard g(mu_);
    return seen_;
  }

  FakeServiceManager inner;

 private:
  FakeImpersonation& accounts_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Folders for the real inventory of this machine: a log folder and a hosts file.
struct InventoryFolders {
  testing::TempProgramFolder folder;
  std::string logs = folder.Path() + "logs";
  std::string hosts = folder.Path() + "hosts";
  InventoryFolders(const std::vector<std::string>& logFiles, const std::string& hostsText) {
    std::filesystem::create_directories(logs);
    for (const auto& f : logFiles) std::ofstream(logs + "/" + f) << "x\n";
    std::ofstream(hosts) << hostsText;
  }
};

// A kernel whose pickers read a prepared inventory, fake services, this machine's performance data
// and a fake account switch.
struct PickerWeb {
  InventoryFolders files;
  LinuxMachineInventory inventory;
  FakeImpersonation accounts;
  AccountSeeingServices services{accounts};
  ProcPerformanceSource performance;
  WebTestKernel web;

  explicit PickerWeb(const std::vector<std::string>& logFiles = {"syslog", "syslog.1", "auth.log"},
                     const std::string& hostsText = "127.0.0.1 localhost\n192.0.2.10 alpha\n192.0.2.11 beta\n")
      : files(logFiles, hostsText),
        inventory(LinuxMachineInventory::Options{files.logs, files.hosts}),
        web(Options(this)) {
    accounts.AddAccount("alice", "secret");
    accounts.AddAccount("svcreader", "default-pw");
  }

  static WebTestKernel::Options Options(PickerWeb* self) {
    WebTestKernel::Options o;
    o.machineLists = {&self->inventory, &self->services, &self->performance, &self->accounts};
    return o;
  }

  HttpReply Get(const std::string& uri) { return web.Get(uri); }
};

// The values that the page's links hand to clickout, as the browser computes them: the attribute's
// entities decoded, then the javascript: URL percent-decoded, then the string literal read.
// Fails the test when a literal does not stay one string.
std::vector<std::string> ClickoutValues(const std::string& body) {
  std::vector<std::string> values;
  const std::regex link("HREF=\"javascript:clickout\\('([^\"]*)'\\)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) {
    std::string literal = (*it)[1];
    // Attribute entities.
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (std::size_t p = 0; (p = literal.find(entity, p)) != std::string::npos; p += c.size())
        literal.replace(p, entity.size(), c);
    }
    std::string url;
    Poco::URI::decode(literal, url);
    // The literal between the quotes: every quote must be escaped, or the string would end early.
    std::string value;
    for (std::size_t i = 0; i < url.size(); ++i) {
      const char c = url[i];
      if (c == '\'' || c == '\n' || c == '\r') {
        ADD_FAILURE() << "the string literal ends inside the value: " << url;
        return values;
      }
      if (c != '\\') {
        value += c;
        continue;
      }
      const char e = url.at(++i);
      if (e == 'x') {
        value += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (e == 'n') {
        value += '\n';
      } else if (e == 'r') {
        value += '\r';
      } else {
        value += e;
      }
    }
    values.push_back(value);
  }
  return values;
}

// The texts of the links (between <A …> and </A>) in page order.
std::vector<std::string> LinkTexts(const std::string& body) {
  std::vector<std::string> texts;
  const std::regex link("<A HREF=\"javascript:clickout[^\"]*\">(.*?)</A>");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it)
    texts.push_back((*it)[1]);
  return texts;
}

std::string FieldLine(const std::string& field) {
  return "\r\n window.opener.document.mainform." + field + ".value = retval;\r\n";
}
constexpr const char* kAppendLine =
    "\r\n window.opener.document.mainform.DETAIL.value = window.opener.document.mainform.DETAIL.value + retval;\r\n";
constexpr const char* kCloseLink = "<A HREF=\"javascript:clickout('')\">click here to close</A>";
constexpr const char* kCancelLink = "<A HREF=\"javascript:clickout('')\"><I>click here to cancel</I></A>";

TEST(PickerPage, APageWithoutAListHasTheFrameOnlyInItsLineOrder) {
  PickerWeb p;
  const HttpReply r = p.Get("/popup?getType=8&getTarget=0");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "<HTML>\r\n"
            "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"library/default.css\">\r\n"
            "<HEAD>\r\n"
            "<SCRIPT ID=clientEventHandlersJS LANGUAGE=javascript>\r\n"
            "\r\n"
            "function clickout(retval) {\r\n"
            " window.close();\r\n"
            "}\r\n"
            "\r\n"
            "</SCRIPT>\r\n"
            "</HEAD>\r\n"
            "<body align=\"center\" link=\"#ffffff\" vlink=\"#ffffff\" alink=\"#000000\" topmargin=\"0\" "
            "leftmargin=\"0\">\r\n"
            "\r\n"
            "<TABLE width=\"100%\" class=\"editform\">\r\n"
            "</TABLE>\r\n"
            "\r\n"
            "</BODY>\r\n"
            "</HTML>\r\n");
  EXPECT_EQ(r.Header("Content-Type").rfind("text/html", 0), 0u);
}

// Each choice of both pickers with lists that come back empty: title, field line and empty text.
struct ChoiceCase {
  std::string uri;
  std::string title;      // empty: no title row
  std::string field;      // empty: no field line; "+DETAIL": the append line
  std::string emptyText;  // empty: no empty-list row
};

TEST(PickerPage, EveryChoiceShowsItsTitleFieldAndEmptyText) {
  // Nothing to list: no log files, no servers, an unreachable machine for the services.
  PickerWeb p({}, "127.0.0.1 localhost\n");
  const std::vector<ChoiceCase> cases = {
      {"/popup?getType=1&getTarget=0", "Find A Server", "ADDRESS", "no servers found."},
      {"/popup?getType=1&getTarget=1", "Find An Event Log", "EVENT_LOG", "no event logs found."},
      {"/popup?getType=5&getTarget=0", "Find A Server", "ADDRESS", "no servers found."},
      {"/popup?getType=5&getTarget=1&getAddress=nowhere", "Find A Service", "PORT",
       "could not connect to remote machine."},
      {"/popup?getType=6&getTarget=0", "Find A Server", "ADDRESS", "no servers found."},
      {"/popup?getType=6&getTarget=1", "", "ADDRESS", ""},
      {"/popup?getType=10&getTarget=4", "", "ADDRESS", ""},
      {"/popup?getType=7&getTarget=0", "Find A Server", "ADDRESS", "no servers found."},
      {"/popup?getType=7&getTarget=1&getAddress=nowhere", "Find A Performance Object", "PORT",
       "could not connect to remote machine."},
      {"/popup?getType=7&getTarget=2&getPort=Nothing", "Find A Performance Instance", "PERF_INSTANCE",
       "no items found."},
      {"/popup?getType=7&getTarget=3&getPort=Nothing", "Find A Performance Counter", "PERF_COUNTER",
       "no items found."},
      {"/popup?getType=7&getTarget=9", "", "", ""},
      {"/popup?getType=4&getTarget=0", "", "", ""},
      {"/popup?getType=x&getTarget=0", "", "", ""},  // not a number: kind 0
      {"/popupaction?getType=4&getTarget=0", "Find A Server", "TARGET", "no servers found."},
      {"/popupaction?getType=4&getTarget=1", "", "TARGET", ""},
      {"/popupaction?getType=5&getTarget=0", "Find A Server", "TARGET", "no servers found."},
      {"/popupaction?getType=5&getTarget=1&getPassField1=nowhere", "Find A Service", "DETAIL2",
       "could not connect to remote machine."},
      {"/popupaction?getType=2&getTarget=0", "", "+DETAIL", ""},
      {"/popupaction?getType=abc&getTarget=1", "", "+DETAIL", ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply r = p.Get(c.uri);
    ASSERT_EQ(r.status, 200);
    if (c.title.empty()) {
      EXPECT_EQ(r.body.find("<TR>"), std::string::npos);
    } else {
      EXPECT_NE(r.body.find("<TD><B>" + c.title + "</B></TD>"), std::string::npos);
      EXPECT_NE(r.body.find("<TD class=\"testlisttitle\"><IMG SRC=\"images/1ph.gif\""), std::string::npos);
    }
    if (c.field.empty()) EXPECT_EQ(r.body.find("mainform"), std::string::npos);
    else if (c.field == "+DETAIL") EXPECT_NE(r.body.find(kAppendLine), std::string::npos);
    else EXPECT_NE(r.body.find(FieldLine(c.field)), std::string::npos);
    if (!c.emptyText.empty()) {
      EXPECT_NE(r.body.find("<TD class=\"formtextleft\"><B>" + c.emptyText + "</B><BR>\r\n" + kCloseLink + "</TD>"),
                std::string::npos);
      EXPECT_EQ(r.body.find("click here to cancel"), std::string::npos);
    }
  }
}

TEST(PickerPage, AnUnreachableMachineHasNoEventLogsAndThisMachineListsItsOwn) {
  PickerWeb p;
  const HttpReply far = p.Get("/popup?getType=1&getTarget=1&getAddress=unreachable.invalid");
  EXPECT_NE(far.body.find("<B>no event logs found.</B>"), std::string::npos);
  EXPECT_NE(far.body.find(kCloseLink), std::string::npos);
  EXPECT_TRUE(ClickoutValues(far.body) == std::vector<std::string>{""});

  const HttpReply here = p.Get("/popup?getType=1&getTarget=1&getAddress=");
  EXPECT_EQ(ClickoutValues(here.body), (std::vector<std::string>{"auth.log", "syslog", ""}));
  EXPECT_EQ(LinkTexts(here.body), (std::vector<std::string>{"auth.log", "syslog", "<I>click here to cancel</I>"}));
  EXPECT_NE(here.body.find("<TR><TD colspan=\"3\">&nbsp;</TD></TR>\r\n<TR><TD>&nbsp;</TD><TD class=\"formtextleft\">" +
                           std::string(kCancelLink)),
            std::string::npos);
  EXPECT_NE(here.body.find("Click on the event log you want in the list below."), std::string::npos);
}

TEST(PickerPage, ServersComeFromTheNetworkListWithoutAnAccountSwitch) {
  PickerWeb p;
  const HttpReply r = p.Get("/popup?getType=5&getTarget=0&getUsername=alice&getPassword=secret");
  EXPECT_EQ(ClickoutValues(r.body), (std::vector<std::string>{"alpha", "beta", ""}));
  EXPECT_NE(r.body.find("Click on the computer you want in the list below."), std::string::npos);
  EXPECT_TRUE(p.accounts.Calls().empty());
}

TEST(PickerPage, PerformanceObjectsCountersAndInstancesOfThisMachine) {
  PickerWeb p;
  const auto objects = ClickoutValues(p.Get("/popup?getType=7&getTarget=1").body);
  for (const char* name : {"Memory", "Processor", "System"})
    EXPECT_NE(std::find(objects.begin(), objects.end(), name), objects.end()) << name;

  const HttpReply counters = p.Get("/popup?getType=7&getTarget=3&getPort=Processor");
  const auto counterValues = ClickoutValues(counters.body);
  EXPECT_NE(std::find(counterValues.begin(), counterValues.end(), "% Processor Time"), counterValues.end());
  EXPECT_NE(counters.body.find(">% Processor Time</A>"), std::string::npos);

  const auto instances = ClickoutValues(p.Get("/popup?getType=7&getTarget=2&getPort=Processor").body);
  EXPECT_NE(std::find(instances.begin(), instances.end(), "_Total"), instances.end());
  EXPECT_NE(std::find(instances.begin(), instances.end(), "0"), instances.end());
}

TEST(PickerPage, InstancesWithoutAnObjectAreNoItems) {
  PickerWeb p;
  const HttpReply r = p.Get("/popup?getType=7&getTarget=2&getPort=");
  EXPECT_NE(r.body.find("<B>no items found.</B><BR>\r\n" + std::string(kCloseLink)), std::string::npos);
  EXPECT_EQ(ClickoutValues(r.body), std::vector<std::string>{""});
}

TEST(PickerPage, TheActionPickerListsTheSevenAutoFieldsToAppend) {
  PickerWeb p;
  const HttpReply r = p.Get("/popupaction?getType=0&getTarget=2");
  EXPECT_NE(r.body.find("<TD><B>Insert An Auto-field</B></TD>"), std::string::npos);
  EXPECT_NE(r.body.find("Choose a variable from the list below to insert into your message or log.  A tag will be "
                        "inserted into your text that will be replaced with a real value at the time the action "
                        "occurs."),
            std::string::npos);
  EXPECT_NE(r.body.find(kAppendLine), std::string::npos);
  EXPECT_EQ(ClickoutValues(r.body),
            (std::vector<std::string>{"<%TEST_NAME%>", "<%TEST_TIME%>", "<%TEST_TYPE%>", "<%TEST_STATUS%>",
                                      "<%TEST_UPTIME%>", "<%TEST_ERROR_DETAILS%>", "<%REPEAT_COUNT%>", ""}));
  EXPECT_EQ(LinkTexts(r.body),
            (std::vector<std::string>{"Insert the test name", "Insert the time the test occured",
                                      "Insert the type of test", "Insert the test status", "Insert the test uptime",
                                      "Insert the details of the last error", "Insert the repeat count of the action",
                                      "<I>click here to cancel</I>"}));
}

TEST(PickerPage, TheActionPickerReadsTheServicesOfTheMachineInPassField1) {
  PickerWeb p;
  p.services.inner.AddService("actionhost", "web", "Web Server", 4);
  p.services.inner.AddService("testhost", "db", "Database", 4);
  const HttpReply r = p.Get("/popupaction?getType=5&getTarget=1&getPassField1=actionhost&getAddress=testhost");
  EXPECT_EQ(ClickoutValues(r.body), (std::vector<std::string>{"Web Server", ""}));
  EXPECT_NE(r.body.find(FieldLine("DETAIL2")), std::string::npos);
  EXPECT_EQ(p.services.Seen(), std::vector<std::string>{"actionhost as "});
}

TEST(PickerPage, PopupActionIsNeverAnsweredByTheTestPicker) {
  PickerWeb p;
  // For the test picker these would be event logs and a service list; for the action picker they are
  // types without a list.
  for (const char* q : {"?getType=1&getTarget=1", "?getType=7&getTarget=1", "", "/x?getType=1&getTarget=1"}) {
    SCOPED_TRACE(q);
    const HttpReply r = p.Get(std::string("/popupaction") + q);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(kAppendLine), std::string::npos);
    EXPECT_EQ(r.body.find("Find A"), std::string::npos);
  }
  EXPECT_NE(p.Get("/POPUPACTION?getType=0&getTarget=2").body.find("Insert An Auto-field"), std::string::npos);
}

TEST(PickerPage, ServiceNamesWithQuotesAndMarkupStayText) {
  PickerWeb p;
  const std::vector<std::string> names = {
      "Bob's \"quoted\" service",
      "</SCRIPT><script>alert(1)</script>",
      "back\\slash 50%27 & %3Cb%3E",
      "line\nbreak",
      "x');alert(2);('",
  };
  for (std::size_t i = 0; i < names.size(); ++i) p.services.inner.AddService("", "s" + std::to_string(i), names[i], 4);
  const HttpReply r = p.Get("/popup?getType=5&getTarget=1");
  std::vector<std::string> expected = names;
  expected.push_back("");
  EXPECT_EQ(ClickoutValues(r.body), expected);
  EXPECT_EQ(r.body.find("<script>"), std::string::npos);
  EXPECT_NE(r.body.find(">Bob&#39;s &quot;quoted&quot; service</A>"), std::string::npos);
  EXPECT_NE(r.body.find(">&lt;/SCRIPT&gt;&lt;script&gt;alert(1)&lt;/script&gt;</A>"), std::string::npos);
  // The only script element is the page's own.
  std::string lower = r.body;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t opening = 0, closing = 0;
  for (std::size_t at = 0; (at = lower.find("<script", at)) != std::string::npos; ++at) ++opening;
  for (std::size_t at = 0; (at = lower.find("</script", at)) != std::string::npos; ++at) ++closing;
  EXPECT_EQ(opening, 1u);
  EXPECT_EQ(closing, 1u);
}

TEST(PickerPage, MachineListsAreReadUnderTheAccountAndSwitchedBack) {
  PickerWeb p;
  p.services.inner.AddService("host1", "web", "Web Server", 4);
  // The form's account.
  p.Get("/popup?getType=5&getTarget=1&getAddress=host1&getUsername=alice&getPassword=secret");
  // The default account of the settings when the form has none.
  p.web.Kernel().ChangeSettings([](TSettings& s) {
    s.DefaultLogOnAs = "svcreader";
    s.DefaultLogOnAsPassword = "default-pw";
  });
  p.Get("/popup?getType=5&getTarget=1&getAddress=host1");
  // A wrong password: the switch fails silently and the list is read with the service's own rights.
  p.Get("/popup?getType=5&getTarget=1&getAddress=host1&getUsername=alice&getPassword=wrong");
  EXPECT_EQ(p.services.Seen(), (std::vector<std::string>{"host1 as alice", "host1 as svcreader", "host1 as "}));

  // Every switch is ended on its own thread.
  const auto calls = p.accounts.Calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].what.rfind("logon ", 0) != 0) continue;
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(calls[i + 1].what, "revert");
    EXPECT_EQ(calls[i + 1].thread, calls[i].thread);
    EXPECT_EQ(p.accounts.CurrentAccount(calls[i].thread), "");
  }
}

TEST(PickerPage, ThePasswordPlaceholderStandsForTheStoredPasswordOfTheTest) {
  PickerWeb p;
  p.services.inner.AddService("host1", "web", "Web Server", 4);
  TestSpec spec;
  spec.commType = 5;
  const std::string guid = p.web.AddTest(spec);
  p.web.Kernel().Tests().FindLast(guid)->Update([](TestFields& t) {
    t.USERNAME = "alice";
    t.PASSWORD = "secret";
  });
  const std::string placeholder = kStoredPasswordPlaceholder;
  p.Get("/popup?getType=5&getTarget=1&getAddress=host1&getUsername=alice&getPassword=" + placeholder +
        "&GUID=" + guid);
  // Without a test to take it from, the placeholder is no password.
  p.Get("/popup?getType=5&getTarget=1&getAddress=host1&getUsername=alice&getPassword=" + placeholder);
  EXPECT_EQ(p.services.Seen(), (std::vector<std::string>{"host1 as alice", "host1 as "}));
}

}  // namespace
}  // namespace orl
