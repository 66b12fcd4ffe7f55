/*
 * Drives the main page through whole HTTP requests against a test kernel and searches the returned
 * HTML for rows, links and texts. The Browser class carries the session cookie from one request to
 * the next, because sort key and open folder are kept in the session. Small helpers cut the page
 * into list rows, menu column and details pane, so that a text is looked for in the right place.
 * Tests change stored fields directly, then load the page again to see the effect. The parts below
 * the page, such as address order, labels and port texts, are first checked by direct calls with
 * tables of cases.
 */
#include "service/web/MainPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/DateTime.h"
#include "common/TestKind.h"
#include "service/http/HttpSession.h"
#include "service/web/MainPageParts.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

// One browser: keeps the session cookie across requests.
class Browser {
 public:
  // Only a reference is kept, so the kernel must outlive the browser. Several browsers on one
  // kernel have separate sessions but see the same tests and settings.
  explicit Browser(WebTestKernel& web) : web_(web) {}
  // The stored cookie overrides a Cookie header given by the caller. A reply that sets a cookie
  // replaces the stored one; only the part before the first semicolon is kept, since attributes
  // such as HttpOnly are not sent back by a client. A reply without Set-Cookie leaves the session
  // as it was.
  HttpReply Get(const std::string& uri, std::map<std::string, std::string> headers = {}) {
    if (!cookie_.empty()) headers["Cookie"] = cookie_;
    HttpReply reply = web_.Get(uri, headers);
    const std::string set = reply.Header("Set-Cookie");
    if (!set.empty()) cookie_ = set.substr(0, set.find(';'));
    return reply;
  }
  std::string Body(const std::string& uri) {
    HttpReply reply = Get(uri);
    EXPECT_EQ(reply.status, 200) << uri;
    return reply.body;
  }
  // Reads the session in the kernel and sends no request, so looking does not change what is
  // looked at. An unknown session gives "(no session)", which keeps it apart from "", the result
  // for a name that was never stored. Before the first request the cookie is empty; find then
  // gives npos, npos + 1 wraps to 0, and an empty ID is looked up.
  std::string SessionValue(const std::string& name) {
    auto session = web_.Kernel().Sessions().Find(cookie_.substr(cookie_.find('=') + 1));
    if (!session) return "(no session)";
    // The session is shared with the request handling, so its lock is held until the value has
    // been copied into the result.
    std::lock_guard lock(session->Lock());
    return session->Value(name);
  }

 private:
  WebTestKernel& web_;
  // The bare name=value pair, empty until a reply sets a cookie.
  std::string cookie_;
};

// The GUIDs of the list rows in page order.
std::vector<std::string> RowGuids(const std::string& body) {
  std::vector<std::string> guids;
  // Matches a plain row and the selected one, whose class is "testlistfocus", and captures the
  // GUID. The iterators keep a pointer to the expression, so it must outlive them; being static it
  // does, and it is compiled once.
  static const std::regex kRow("<tr class=\"testlist(?:focus)?\" data-guid=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kRow); it != std::sregex_iterator(); ++it)
    guids.push_back((*it)[1]);
  return guids;
}

// The markup of one list row.
std::string Row(const std::string& body, const std::string& guid) {
  // The search hits the attribute in the middle of the opening tag, so it goes back to "<tr" to
  // include the class, which tells whether the row is selected. The 5 adds the length of "</tr>":
  // a row starting at 100 with its closing tag at 340 gives 340 + 5 - 100 = 245 characters. An
  // unlisted GUID gives an empty text.
  const std::size_t at = body.find("data-guid=\"" + guid + "\"");
  if (at == std::string::npos) return {};
  const std::size_t start = body.rfind("<tr", at);
  return body.substr(start, body.find("</tr>\r\n", at) + 5 - start);
}

// Returns everything from the pane's id to the end of the page, or an empty text if there is no
// pane.
std::string Details(const std::string& body) {
  const std::size_t at = body.find("id=\"details\"");
  return at == std::string::npos ? std::string() : body.substr(at);
}

// The menu column (the context menu and the report links).
std::string Menu(const std::string& body) {
  // The menu must be on the page: substr with npos throws std::out_of_range, which fails the
  // calling test. The end is found by the closing tag followed by the content column, so inner div
  // elements do not cut the text short.
  const std::size_t at = body.find("<div class=\"menu\">");
  return body.substr(at, body.find("</div>\r\n<div class=\"content", at) - at);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The GUID must exist, as the result of FindLast is dereferenced at once. The page draws from
// these stored fields, so the next request shows the change.
void Set(WebTestKernel& web, const std::string& guid, const std::function<void(TestFields&)>& change) {
  web.Kernel().Tests().FindLast(guid)->Update(change);
}

TEST(MainPageParts, AddressNumbers) {
  struct Case {
    std::string address;
    std::int32_t number;
  };
  const Case cases[] = {
      {"10.0.0.2", 0x0A000002},
      {"10.0.0.10", 0x0A00000A},
      {" 10 . 1 . 2 . 3", 0x0A010203},
      {"1.2.3.4567", 0x010203C8},                 // three characters after the third dot: 456, low byte 0xC8
      {"1.2.3.4/24", 0},                          // "4/2" is no number
      {"192.168.0.5", static_cast<std::int32_t>(0xC0A80005u)},
      {"fileserver", 0},
      {"a.b.c.d", 0},
      {"1.2.3", 0},
      {"1.2..4", 0},
      {"256.1.1.1", 0x00010101},                       // low eight bits of each part
      {"host.example.com.1.2.3.4", 0},
      {"123456789012.1.1.1", 0},                       // too large to be read
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(GetAddressNumber(c.address), c.number);
  }
  EXPECT_LT(CompareAddresses("10.0.0.2", "10.0.0.10"), 0) << "numbers";
  EXPECT_LT(CompareAddresses("10.0.0.10", "FileServer"), 0) << "text";
  EXPECT_GT(CompareAddresses("192.168.0.5", "10.0.0.10"), 0) << "a negative number compares as text";
  EXPECT_EQ(CompareAddresses("Server", "server"), 0);
}

TEST(MainPageParts, DetailsTextsShortenedTextsIntervalsAndStatusLabels) {
  // Fills the fields of several kinds at once with different values, so the text returned shows
  // which of them a kind uses and that it leaves the others out.
  auto test = [](TestKind kind, std::string address) {
    TestFields t;
    t.COMM_TYPE = StoredValue(kind);
    t.ADDRESS = std::move(address);
    t.EVENT_LOG_TYPE = "syslog";
    t.SERVICE_NAME = "ssh";
    t.PERF_OBJECT = "Processor";
    t.PERF_COUNTER = "% Idle";
    t.PING_TIMEOUT = 900;
    t.USERNAME = "mail";
    return t;
  };
  EXPECT_EQ(GetTestDetails(test(TestKind::kEventLog, "")), "[localhost]:syslog");
  EXPECT_EQ(GetTestDetails(test(TestKind::kServiceStatus, "db1")), "db1:ssh");
  TestFields perf = test(TestKind::kPerformanceMonitor, "");
  EXPECT_EQ(GetTestDetails(perf), "[localhost]:Processor\\% Idle");
  // The instance is optional: when it is empty, its backslash disappears too, so no doubled
  // separator is left between object and counter.
  perf.PERF_INSTANCE = "0";
  EXPECT_EQ(GetTestDetails(perf), "[localhost]:Processor\\0\\% Idle");
  EXPECT_EQ(GetTestDetails(test(TestKind::kPing, "gw")), "gw - Timeout: 900");
  EXPECT_EQ(GetTestDetails(test(TestKind::kPop3, "mx")), "mx-mail");
  EXPECT_EQ(GetTestDetails(test(TestKind::kSmtp, "mx")), "mx-mail");
  EXPECT_EQ(GetTestDetails(test(TestKind::kHttp, "")), "") << "no [localhost] for network kinds";
  EXPECT_EQ(GetTestDetails(test(TestKind::kDiskSpace, "/var")), "/var");

  // Twenty characters are the limit and stay whole; the twenty-first brings the cut to 20 plus
  // three dots, so a shortened text is 23 characters long. The umlaut rows take two bytes for each
  // character, which a count of bytes would cut in half way.
  EXPECT_EQ(ShortenedText("12345678901234567890"), "12345678901234567890");
  EXPECT_EQ(ShortenedText("123456789012345678901"), "12345678901234567890...");
  EXPECT_EQ(ShortenedText("ääääääääääääääääääää"), "ääääääääääääääääääää") << "20 characters, 40 bytes";
  EXPECT_EQ(ShortenedText("äääääääääääääääääääää"), "ääääääääääääääääääää...");

  struct Interval {
    int minutes, seconds;
    const char* text;
  };
  for (const Interval& i : {Interval{0, 45, "45 seconds"}, Interval{0, 0, "0 seconds"}, Interval{1, 0, "1 minute"},
                            Interval{1, 30, "1 minute and 30 seconds"}, Interval{5, 0, "5 minutes"},
                            Interval{2, 15, "2 minutes and 15 seconds"}}) {
    // Zero seconds are left out when there are minutes, but an interval of nothing at all still
    // reads "0 seconds". One minute takes the singular form.
    EXPECT_EQ(IntervalText(i.minutes, i.seconds), i.text);
  }

  struct Label {
    const char* what;
    bool active;
    std::string lastError;
    double lastTested;
    int status, testsSinceChange, connectionStatus, maxSuccess;
    const char* label;
  };
  // Several rows differ in little. The row switched off has a failing status and connection status
  // 2, yet only "not monitoring" shows. The two plain fail rows share STATUS 1 and differ in the
  // connection status, 1 for pending and 2 for final, and in the number of results. A STATUS of 2
  // has a label of its own.
  const Label labels[] = {
      {"switched off", false, "", 1, 1, 1, 2, 0, "not monitoring"},
      {"running", true, "Running test...", 1, 0, 1, 0, 0, "<FONT COLOR=\"BLACK\">Running test</FONT>"},
      {"never tested", true, "", 0, 0, 1, 0, 0, "<FONT COLOR=\"BLACK\">Not Tested</FONT>"},
      {"pass", true, "", 1, 0, 5, 0, 3, "<FONT COLOR=\"GREEN\">Pass</FONT>"},
      {"pass, success pending", true, "", 1, 0, 2, 1, 3, "<FONT COLOR=\"OLIVE\">Pass - NOTIFICATION PENDING</FONT>"},
      {"configuration failure", true, "", 1, 2, 1, 2, 0, "<FONT COLOR=\"RED\">Configuration Failure</FONT>"},
      {"fail, pending", true, "", 1, 1, 1, 1, 0, "<FONT COLOR=\"OLIVE\">Fail - NOTIFICATION PENDING</FONT>"},
      {"fail", true, "", 1, 1, 4, 2, 0, "<FONT COLOR=\"RED\">Fail</FONT>"},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(l.what);
    TestFields t;
    t.ACTIVE = l.active;
    t.LAST_ERROR = l.lastError;
    t.LAST_TESTED = l.lastTested;
    t.STATUS = l.status;
    t.TESTS_SINCE_CHANGE = l.testsSinceChange;
    // Connection status and the success threshold are passed beside the record, as they are not
    // among the fields set here. The label is finished markup, so the expected texts contain the
    // tags unescaped.
    EXPECT_EQ(StatusLabel(t, l.connectionStatus, l.maxSuccess).Str(), l.label);
  }
}

TEST(MainPageParts, ThePortARunUsesAndNoneForKindsWithout) {
  struct Case {
    const char* what;
    TestKind kind;
    std::string address;
    int port;
    bool ssl;
    std::string shown;
  };
  // For HTTP the order is the port in the URL, then the stored port, then the default of the
  // scheme: 18080 beats the stored 80, 8080 is used when the URL names none, and 0 falls through
  // to 80 or 443. Either the box or an https URL is enough for 443. For the other kinds with a
  // port, a stored 0 means the kind's default.
  const Case cases[] = {
      {"HTTP: the URL's port wins over the stored 80", TestKind::kHttp, "http://127.0.0.1:18080/", 80, false, "18080"},
      {"HTTP without a port in the URL: the stored one", TestKind::kHttp, "http://127.0.0.1/", 8080, false, "8080"},
      {"HTTP, nothing stored", TestKind::kHttp, "http://127.0.0.1/", 0, false, "80"},
      {"HTTPS by the box", TestKind::kHttp, "127.0.0.1/x", 0, true, "443"},
      {"HTTPS by the URL", TestKind::kHttp, "https://127.0.0.1/", 0, false, "443"},
      {"SMTP with port 0 stored: its default", TestKind::kSmtp, "mx", 0, false, "25"},
      {"POP3 over TLS, port 0 stored", TestKind::kPop3, "mx", 0, true, "995"},
      {"TCP: the stored port", TestKind::kTcp, "127.0.0.1", 7, false, "7"},
      {"DNS server test, port 0 stored", TestKind::kDnsTcp, "ns", 0, false, "53"},
      {"ping has no port", TestKind::kPing, "gw", 7, false, ""},
      {"disk space has no port", TestKind::kDiskSpace, "/", 0, false, ""},
      {"service state has no port", TestKind::kServiceStatus, "db1", 0, false, ""},
  };
  for (const auto& c : cases) {
    TestFields t;
    t.COMM_TYPE = StoredValue(c.kind);
    t.ADDRESS = c.address;
    t.PORT = c.port;
    t.USE_SSL = c.ssl;
    EXPECT_EQ(PortText(t), c.shown) << c.what;
  }
}

TEST(MainPageParts, ResultsInARowShowADashUntilTheFirstChangeOfState) {
  struct Case {
    const char* what;
    int sinceChange, total;
    std::string shown;
  };
  // A count of 1000 does not decide by itself: with one run in total it gives a dash, with 5000 it
  // is shown as "1000". In the dash rows the count is above the total or both are zero; in the
  // rows with a number it is below the total. A new test starts at 1000, so three runs without a
  // change make 1003 against a total of 4.
  const Case cases[] = {
      {"new test, never run", 1000, 0, "\u2014"},
      {"a new form in the editor", 0, 0, "\u2014"},
      {"cleared test", 1000, 1, "\u2014"},
      {"three runs without a change", 1003, 4, "\u2014"},
      {"eight runs without a change", 1008, 9, "\u2014"},
      {"first change", 1, 10, "1"},
      {"runs since a change", 7, 20, "7"},
      {"a long run since a change reaches 1000", 1000, 5000, "1000"},
      {"and goes beyond", 1500, 1600, "1500"},
  };
  for (const auto& c : cases) {
    TestFields t;
    t.TESTS_SINCE_CHANGE = c.sinceChange;
    t.TOTAL_TESTS = c.total;
    EXPECT_EQ(RunsInARowText(t), c.shown) << c.what;
  }
  TestFields reset;
  reset.TESTS_SINCE_CHANGE = 4;
  // The count of 4 would otherwise be a candidate for display; after the reset the record looks
  // like one that has seen no change of state.
  reset.ResetStatistics(1.0);
  EXPECT_EQ(RunsInARowText(reset), "\u2014") << "clearing the data starts anew";
}

TEST(MainPage, FirstVisitSortsByNameFoldersFirstAndSelectsTheFirstEntry) {
  WebTestKernel web;
  // The entries are added out of order and in mixed case. Byte order would put "Zeta folder"
  // before "apps" and give the same for "Alpha" and "beta", so the folders are the pair that shows
  // case is ignored.
  const std::string zeta = web.AddTest({.name = "Zeta folder", .commType = -1});
  const std::string beta = web.AddTest({.name = "beta"});
  const std::string alpha = web.AddTest({.name = "Alpha"});
  const std::string folder = web.AddTest({.name = "apps", .commType = -1});
  Browser browser(web);
  const HttpReply reply = browser.Get("/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/HTML");
  const std::string& body = reply.body;
  EXPECT_EQ(RowGuids(body), (std::vector<std::string>{folder, zeta, alpha, beta}));
  EXPECT_TRUE(Has(Row(body, folder), "class=\"testlistfocus\"")) << "the first entry is selected";
  EXPECT_TRUE(Has(Row(body, alpha), "<tr class=\"testlist\""));
  EXPECT_TRUE(Has(Details(body), "folder - apps"));
  // On a first visit even the name column offers the A form, although the list is already sorted
  // that way; only a sort key given or stored turns its link to D. The links also carry an empty
  // selecteditem, since the first entry was selected by the page and not by the request.
  for (char c : std::string("1234"))
    EXPECT_TRUE(Has(body, std::string("href=\"main?sortby=") + c + "A&topitem=&selecteditem=\"")) << c;
  EXPECT_TRUE(Has(body, "images/indup.gif")) << "the name column shows the up arrow";
  // Template tags begin with these two characters, so one left over would mean a tag that nothing
  // replaced.
  EXPECT_FALSE(Has(body, "<%")) << "every tag is substituted";
  EXPECT_TRUE(Has(body, "<title>Orbeline - Tests</title>"));
  EXPECT_TRUE(Has(body, "href=\"connection?FROM_MAIN=TRUE&selecteditem=" + folder + "\""));
  EXPECT_EQ(browser.SessionValue("sortby"), "") << "nothing given, nothing stored";
}

TEST(MainPage, SortKeysArrowsAndHeadingLinks) {
  WebTestKernel web;
  const std::string f1 = web.AddTest({.name = "Folder A", .commType = -1});
  const std::string f2 = web.AddTest({.name = "folder b", .commType = -1});
  // The four tests differ in name, kind and last run, so every sort column gives its own order.
  // Two pings make the type column need a second key, and a last run of 0 stands for never tested.
  const std::string http = web.AddTest({.name = "web", .commType = StoredValue(TestKind::kHttp)});
  const std::string ping = web.AddTest({.name = "gateway", .commType = StoredValue(TestKind::kPing)});
  const std::string dns = web.AddTest({.name = "resolver", .commType = StoredValue(TestKind::kDnsResolve)});
  const std::string ping2 = web.AddTest({.name = "Router", .commType = StoredValue(TestKind::kPing)});
  Set(web, http, [&](TestFields& t) { t.LAST_TESTED = EncodeDateTime(2026, 1, 2, 10); });
  Set(web, ping, [&](TestFields& t) { t.LAST_TESTED = EncodeDateTime(2026, 1, 1, 10); });
  Set(web, dns, [&](TestFields& t) { t.LAST_TESTED = 0; });
  Set(web, ping2, [&](TestFields& t) { t.LAST_TESTED = EncodeDateTime(2026, 1, 3, 10); });
  struct Case {
    std::string key;
    std::vector<std::string> rows;
    std::string arrowColumn, arrow, directionWord;
  };
  // The last text holds one letter for each heading, the direction its link will ask for next.
  // "DAAA" for key 1A means the name column now offers 1D and the other three start with A.
  // Folders stay ahead of tests in both directions; by last tested time they keep their name order
  // in both, as they have no runs to compare.
  const Case cases[] = {
      {"1A", {f1, f2, ping, dns, ping2, http}, "1", "indup", "DAAA"},
      {"1D", {f2, f1, http, ping2, dns, ping}, "1", "inddown", "AAAA"},
      // Type names from Z to A in the A form, then names from Z to A; folders by name from Z to A.
      {"3A", {f2, f1, ping2, ping, http, dns}, "3", "indup", "AADA"},
      {"3D", {f1, f2, dns, http, ping, ping2}, "3", "inddown", "AAAA"},
      {"4A", {f1, f2, dns, ping, http, ping2}, "4", "indup", "AAAD"},
      {"4D", {f1, f2, ping2, http, ping, dns}, "4", "inddown", "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A new browser for each key starts with an empty session; otherwise the key stored by the
    // previous case could hide a request value that was ignored.
    Browser browser(web);
    const std::string body = browser.Body("/main?sortby=" + c.key);
    EXPECT_EQ(RowGuids(body), c.rows);
    for (int col = 0; col < 4; ++col) {
      const std::string heading = "href=\"main?sortby=" + std::to_string(col + 1) + c.directionWord[col] +
                                  "&topitem=&selecteditem=\"";
      EXPECT_TRUE(Has(body, heading)) << heading;
    }
    const std::string titles[] = {"Name", "Details", "Test Type", "Last Tested"};
    // Columns are numbered from 1 in the sort key but from 0 in the array.
    const std::string title = titles[std::stoi(c.arrowColumn) - 1];
    EXPECT_TRUE(Has(body, title + "</a>&nbsp;<IMG SRC=\"images/" + c.arrow + ".gif\" alt=\"sorted " +
                              (c.arrow == std::string("indup") ? "up" : "down") + "\">"))
        << title;
    EXPECT_EQ(browser.SessionValue("sortby"), c.key);
    // The stored key applies to the next plain visit.
    EXPECT_EQ(RowGuids(browser.Body("/main")), c.rows);
  }
  Browser browser(web);
  // A key that names no column is not refused. No arrow is drawn, and the rows come out as they do
  // for 4D, with the latest run first and the test that never ran last.
  const std::string unknown = browser.Body("/main?sortby=9Z");
  EXPECT_FALSE(Has(unknown, "images/indup.gif"));
  EXPECT_FALSE(Has(unknown, "images/inddown.gif"));
  EXPECT_EQ(RowGuids(unknown), (std::vector<std::string>{f1, f2, ping2, http, ping, dns})) << "column 4, D";
}

TEST(MainPage, AddressOrderNumbersThenTextAndNothingIsContacted) {
  WebTestKernel web;
  // Addresses as stored text only: the tests are switched off, so nothing is ever contacted.
  const std::map<std::string, std::string> addresses = {
      {"a", "fileserver"}, {"b", "10.0.0.10"}, {"c", "192.168.0.5"}, {"d", "10.0.0.2"}, {"e", "x.y.z.w"}};
  std::map<std::string, std::string> guid;
  for (const auto& [name, address] : addresses) {
    guid[name] = web.AddTest({.name = name, .active = false, .commType = StoredValue(TestKind::kTcp)});
    Set(web, guid[name], [&, a = address](TestFields& t) { t.ADDRESS = a; });
  }
  Browser browser(web);
  const std::string body = browser.Body("/main?sortby=2A");
  EXPECT_EQ(RowGuids(body), (std::vector<std::string>{guid["d"], guid["b"], guid["c"], guid["a"], guid["e"]}));
  EXPECT_TRUE(Has(body, "Details</a>&nbsp;<IMG SRC=\"images/indup.gif\" alt=\"sorted up\">"));
  // The D form is the exact reverse, numbers and text alike.
  EXPECT_EQ(RowGuids(browser.Body("/main?sortby=2D")),
            (std::vector<std::string>{guid["e"], guid["a"], guid["c"], guid["b"], guid["d"]}));
  // Sorting and drawing must work from the stored address alone; a run recorded here would mean
  // that loading the page had started a test.
  EXPECT_TRUE(web.Runs().Runs().empty());
}

TEST(MainPage, LongNamesAreShortenedInTheListAndWholeInThePane) {
  WebTestKernel web;
  const std::string name = "Mail server of the north";  // 24 characters
  const std::string longName = name + "X";               // 25
  const std::string folderName = "A folder with a name of thirty";
  const std::string folder = web.AddTest({.name = folderName, .commType = -1});
  const std::string guid = web.AddTest({.name = longName, .commType = StoredValue(TestKind::kHttp)});
  Set(web, guid, [](TestFields& t) { t.ADDRESS = "http://mail.example.internal/status/page"; });
  Browser browser(web);
  const std::string body = browser.Body("/main?selecteditem=" + guid);
  const std::string row = Row(body, guid);
  // Twenty characters of the name are kept, "Mail server of the n", followed by three dots.
  EXPECT_TRUE(Has(row, ">Mail server of the n...</a>"));
  EXPECT_FALSE(Has(row, ">" + longName + "<"));
  // The twentieth character of this address is itself a dot, which is why four dots stand in a row
  // here.
  EXPECT_TRUE(Has(row, ">http://mail.example....</a>"));
  EXPECT_TRUE(Has(Details(body), "<span class=\"detailsname\">" + longName + "</span>"));
  EXPECT_TRUE(Has(Details(body), "http://mail.example.internal/status/page"));
  EXPECT_TRUE(Has(Row(body, folder), ">" + folderName + "</a>")) << "a folder's name is never shortened";
}

// The pane tells how long the certificate the last HTTPS run saw is valid, counted on the service's
// clock; other kinds and HTTP tests without a recorded certificate show no such row.
TEST(MainPage, TheCertificateRowOfAnHttpsTest) {
  WebTestKernel web;
  // The certificate dates are set relative to the service's own clock, which the test can move, so
  // the numbers of days do not depend on the day the test runs.
  const double now = web.Clock().Now();
  const std::string valid = web.AddTest({.name = "valid", .active = false, .commType = StoredValue(TestKind::kHttp)});
  const std::string expired = web.AddTest({.name = "expired", .active = false, .commType = StoredValue(TestKind::kHttp)});
  const std::string none = web.AddTest({.name = "none", .active = false, .commType = StoredValue(TestKind::kHttp)});
  const std::string tcp = web.AddTest({.name = "tcp", .active = false, .commType = StoredValue(TestKind::kTcp)});
  // Returns the change to apply. The date is captured by value because the returned lambda
  // outlives this call.
  auto seen = [](double notAfter) {
    return [notAfter](TestFields& t) {
      t.CERTIFICATE.NOT_AFTER = notAfter;
      t.CERTIFICATE.SUBJECT = "CN=<b>site</b>";
      t.CERTIFICATE.ISSUER = "CN=CA";
    };
  };
  // The days are rounded down on the number line: 77.25 days left show as 77, while -14.5 goes to
  // -15 and reads as 15 days ago.
  Set(web, valid, seen(now + 77.25));
  Set(web, expired, seen(now - 14.5));
  // The TCP test is given a certificate as well, so its missing row is due to the kind and not to
  // missing data. The test "none" covers the opposite case, an HTTP test with nothing recorded.
  Set(web, tcp, seen(now + 77.25));
  Browser browser(web);
  const std::string validPane = Details(browser.Body("/main?selecteditem=" + valid));
  // The first ten characters of the formatted time are the date.
  EXPECT_TRUE(Has(validPane, ">certificate valid until " + FormatDateTime(now + 77.25).substr(0, 10) + " (77 days)<"))
      << validPane;
  EXPECT_FALSE(Has(validPane, "<b>site")) << "the subject is escaped";
  EXPECT_TRUE(Has(Details(browser.Body("/main?selecteditem=" + expired)),
                  ">certificate expired " + FormatDateTime(now - 14.5).substr(0, 10) + " (15 days ago)<"));
  EXPECT_FALSE(Has(Details(browser.Body("/main?selecteditem=" + none)), "certificate"));
  EXPECT_FALSE(Has(Details(browser.Body("/main?selecteditem=" + tcp)), "certificate"));
  // Days left follow the clock.
  web.Clock().AdvanceSeconds(70 * 86400.0);
  // 77.25 - 70 leaves 7.25 days, shown as 7, without a new run or any change to the stored
  // certificate.
  EXPECT_TRUE(Has(Details(browser.Body("/main?selecteditem=" + valid)), "(7 days)<"));
}

TEST(MainPage, HiddenColumnsLeaveOnlyTheNameColumn) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "web", .commType = StoredValue(TestKind::kHttp)});
  Browser browser(web);
  const std::string full = browser.Body("/main");
  // These texts are first shown to be present with the default settings; without that the checks
  // for their absence below would prove nothing.
  EXPECT_TRUE(Has(full, ">Details</a>"));
  EXPECT_TRUE(Has(Row(full, guid), ">HTTP</a>"));
  EXPECT_TRUE(Has(Row(full, guid), ">not tested</a>"));
  web.Kernel().ChangeSettings([](TSettings& s) {
    s.HideAddressColumn = true;
    s.HideTestTypeColumn = true;
    s.HideLastTestedColumn = true;
    s.HideAvailabilityColumn = true;
    s.HideLastValueColumn = true;
  });
  const std::string body = browser.Body("/main");
  EXPECT_FALSE(Has(body, ">Details</a>"));
  EXPECT_FALSE(Has(body, ">Test Type</a>"));
  EXPECT_FALSE(Has(body, ">Last Tested</a>"));
  EXPECT_TRUE(Has(body, ">Name</a>"));
  // Each heading row has two cells: the name and the state word, which cannot be hidden.
  static const std::regex kHeadingRow("<tr class=\"list(rule|widths|titles)\">(.*?)</tr>");
  int rows = 0;
  // The dot of this expression does not match a line break, so a heading row is only found while
  // its markup stays on one line. The second group holds just the inside of the row.
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kHeadingRow); it != std::sregex_iterator(); ++it) {
    ++rows;
    const std::string cells = (*it)[2];
    std::size_t count = 0;
    // Counts both td and th cells, since "<t" begins either. The row's own opening tag lies
    // outside the captured group and is not counted.
    for (std::size_t at = cells.find("<t"); at != std::string::npos; at = cells.find("<t", at + 1)) ++count;
    EXPECT_EQ(count, 2u) << cells;
  }
  // Guards the loop above, which would pass without a single check if no heading row were found.
  EXPECT_EQ(rows, 4);
  const std::string row = Row(body, guid);
  EXPECT_FALSE(Has(row, ">HTTP</a>"));
  EXPECT_FALSE(Has(row, "not tested"));
}

TEST(MainPage, ExpandShowsChildrenCollapseForgetsTheFolder) {
  WebTestKernel web;
  const std::string a = web.AddTest({.name = "A", .commType = -1});
  const std::string b = web.AddTest({.name = "B", .commType = -1});
  const std::string inA = web.AddTest({.name = "inside a", .parentGuid = a});
  const std::string inB = web.AddTest({.name = "inside b", .parentGuid = b});
  const std::string top = web.AddTest({.name = "top"});
  Browser browser(web);
  std::string body = browser.Body("/main");
  EXPECT_EQ(RowGuids(body), (std::vector<std::string>{a, b, top}));
  // The link of a closed folder names the folder twice: as the selected item and as the one to
  // expand.
  EXPECT_TRUE(Has(Row(body, a), "href=\"main?selecteditem=" + a + "&sortby=1A&topitem=" + a + "\""));
  EXPECT_TRUE(Has(Row(body, a), "images/sExpand.gif"));

  body = browser.Body("/main?selecteditem=" + a + "&sortby=1A&topitem=" + a);
  EXPECT_EQ(RowGuids(body), (std::vector<std::string>{a, inA, b, top}));
  EXPECT_EQ(browser.SessionValue("topitem"), a);
  // Once the folder is open, the same link carries closeup=1 and no topitem, so a second click
  // closes it.
  EXPECT_TRUE(Has(Row(body, a), "href=\"main?selecteditem=" + a + "&sortby=1A&closeup=1\""));
  EXPECT_TRUE(Has(Row(body, a), "images/sContract.gif"));
  EXPECT_TRUE(Has(Row(body, a), "colspan=\"5\"")) << "a folder row spans the figure columns";
  EXPECT_TRUE(Has(Row(body, inA), "images/sBlankFolder.gif"));
  // A child's link repeats topitem, so selecting the child does not close the folder around it.
  EXPECT_TRUE(Has(Row(body, inA), "href=\"main?selecteditem=" + inA + "&sortby=1A&topitem=" + a + "\""));
  // The expanded folder stays open on a plain visit.
  EXPECT_EQ(RowGuids(browser.Body("/main")), (std::vector<std::string>{a, inA, b, top}));

  body = browser.Body("/main?selecteditem=" + a + "&sortby=1A&closeup=1");
  // Closing has to clear the stored folder as well as leave it out of this page; the plain visit
  // below would otherwise open it again.
  EXPECT_EQ(RowGuids(body), (std::vector<std::string>{a, b, top}));
  EXPECT_EQ(browser.SessionValue("topitem"), "");
  EXPECT_EQ(RowGuids(browser.Body("/main")), (std::vector<std::string>{a, b, top}));
  // topitem and closeup together: shown expanded, not stored.
  EXPECT_EQ(RowGuids(browser.Body("/main?topitem=" + b + "&closeup=1")), (std::vector<std::string>{a, b, inB, top}));
  // Had the folder been stored, a later plain visit would have opened B.
  EXPECT_EQ(browser.SessionValue("topitem"), "");
  // A test as topitem expands nothing.
  EXPECT_EQ(RowGuids(browser.Body("/main?topitem=" + top)), (std::vector<std::string>{a, b, top}));
}

TEST(MainPage, StateIconsOfFoldersAndTests) {
  WebTestKernel web;
  // Both children of this folder are switched off, one of them with a failing status. That status
  // must not reach the folder, which gets the plain icon.
  const std::string off = web.AddTest({.name = "all off", .commType = -1});
  web.AddTest({.name = "x", .active = false, .status = 1, .parentGuid = off});
  web.AddTest({.name = "y", .active = false, .parentGuid = off});
  const std::string empty = web.AddTest({.name = "empty", .commType = -1});
  const std::string bad = web.AddTest({.name = "bad", .commType = -1});
  web.AddTest({.name = "ok", .parentGuid = bad});
  web.AddTest({.name = "failing", .status = 1, .testsSinceChange = 5, .parentGuid = bad});
  // Fails like its neighbour but is switched off, so it is "failing" alone that turns the folder
  // bad.
  web.AddTest({.name = "off failing", .active = false, .status = 1, .testsSinceChange = 5, .parentGuid = bad});
  const std::string medium = web.AddTest({.name = "medium", .commType = -1});
  // The action fires at three failures and only one has happened, so the test is pending. It is
  // the folder's only child, which gives the folder the medium icon.
  web.AddTest({.name = "pending", .status = 1, .testsSinceChange = 1, .parentGuid = medium, .actions = {{true, 3}}});
  const std::string pass = web.AddTest({.name = "pass"});
  const std::string disabled = web.AddTest({.name = "disabled", .active = false});
  Browser browser(web);
  std::string body = browser.Body("/main");
  EXPECT_TRUE(Has(Row(body, off), "src=\"images/sFolder.gif\" width=\"16\" height=\"16\" alt=\"Not Monitoring\""));
  EXPECT_TRUE(Has(Row(body, empty), "images/sFolder.gif"));
  EXPECT_TRUE(Has(Row(body, bad), "src=\"images/sFolderBad.gif\" width=\"16\" height=\"16\" alt=\"Unavailable\""));
  EXPECT_TRUE(Has(Row(body, medium), "alt=\"Pending Notification\""));
  EXPECT_TRUE(Has(Row(body, medium), "images/sFolderMedium.gif"));
  EXPECT_TRUE(Has(Row(body, pass), "src=\"images/sServerGood.gif\" width=\"16\" height=\"16\" alt=\"Available\""));
  EXPECT_TRUE(Has(Row(body, disabled), "src=\"images/sServerDisabled.gif\" width=\"16\" height=\"16\" alt=\"Not Monitoring\""));

  // A selected disabled test.
  body = browser.Body("/main?selecteditem=" + disabled);
  EXPECT_TRUE(Has(Details(body), "(NOT MONITORING)"));
  EXPECT_TRUE(Has(Details(body), ">Off</span> not monitoring</td>")) << "the state word, then the label";
  // A switched-off test is offered "Enable Test", and the pane shows the start image; a running
  // one has "Disable Test" and the stop image instead.
  EXPECT_TRUE(Has(Menu(body), "href=\"toggleconnection?GUID=" + disabled + "\">Enable Test</a>"));
  EXPECT_TRUE(Has(Details(body), "images/start.gif"));

  // Monitoring off: plain icons everywhere, the pane says so.
  web.Kernel().ChangeSettings([](TSettings& s) { s.ServiceStatus = false; });
  body = browser.Body("/main?selecteditem=" + pass);
  // The bad and the medium folder lose their icons as well: with monitoring off, no state of a
  // child is shown.
  for (const std::string& guid : {off, bad, medium, empty}) EXPECT_TRUE(Has(Row(body, guid), "images/sFolder.gif"));
  EXPECT_TRUE(Has(Row(body, pass), "src=\"images/sServer.gif\" width=\"16\" height=\"16\" alt=\"Not Monitoring\""));
  EXPECT_TRUE(Has(Row(body, disabled), "images/sServer.gif"));
  EXPECT_FALSE(Has(body, "sServerGood.gif"));
  EXPECT_TRUE(Has(Details(body), "(MONITOR SERVICE STOPPED)"));
  EXPECT_TRUE(Has(Menu(body), ">Turn On Monitoring</a>"));
  // The note about the stopped service belongs to the pane of a folder too, not only to that of a
  // test.
  body = browser.Body("/main?selecteditem=" + off);
  EXPECT_TRUE(Has(Details(body), "(MONITOR SERVICE STOPPED)"));
}

TEST(MainPage, DetailsPaneOfATest) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "net", .commType = -1});
  // In the action list true marks a fail action and false a success action, and the number is the
  // count of results it needs. This gives fail actions at 3 and 5 and a success action at 2. With
  // 7 results in a row that last threshold is passed, so the label is a plain "Pass" without the
  // pending note.
  const std::string guid = web.AddTest({.name = "gateway", .testsSinceChange = 7, .commType = StoredValue(TestKind::kPing),
                                        .parentGuid = folder, .actions = {{true, 3}, {false, 2}, {true, 5}}});
  Set(web, guid, [](TestFields& t) {
    t.ADDRESS = "10.0.0.1";
    // A port is stored although a ping does not use one, so the missing Port row below comes from
    // the kind and not from an empty field.
    t.PORT = 7;
    t.PING_TIMEOUT = 500;
    t.INTERVAL = 1;
    t.INTERVAL_SECONDS = 30;
    t.LAST_TESTED = EncodeDateTime(2026, 12, 14, 9, 30, 5);
    t.MONITORING_STARTED = EncodeDateTime(2026, 12, 1, 8, 0, 0);
    t.LAST_ERROR = "none.";
  });
  Browser browser(web);
  const std::string body = browser.Body("/main?selecteditem=" + guid + "&sortby=2D&topitem=" + folder);
  // Menu and pane contain some of the same links, such as edit and toggle, so the two areas are
  // cut out and searched on their own.
  const std::string menu = Menu(body), pane = Details(body);
  // The links that run or clear something for the selected item carry sort key and open folder
  // along; the links for copying, editing, removing and toggling do not.
  const std::string sortQuery = "&sortby=2D&topitem=" + folder;
  // All entries of the braced list must have one type. Those joined with + are already
  // std::string; the two plain literals have to be wrapped to match.
  for (const std::string& link : {
           "href=\"copytest?selecteditem=" + guid + "\">Copy Selected Test</a>",
           "href=\"checknow?selecteditem=" + guid + sortQuery + "\">Run Test Now</a>",
           "href=\"connection?GUID=" + guid + "&FROM_MAIN=TRUE\">Edit Test</a>",
           "href=\"deleteconnection?GUID=" + guid + "\">Remove Test</a>",
           "href=\"toggleconnection?GUID=" + guid + "\">Disable Test</a>",
           "href=\"clearchartdata?selecteditem=" + guid + sortQuery + "\">Clear Test Data</a>",
           "href=\"checkallnow?selecteditem=" + guid + sortQuery + "\">Run All Tests Now</a>",
           std::string("href=\"toggleservice\">Turn Off Monitoring</a>"),
           std::string("href=\"clearallchartdata\">Clear All Data</a>"),
           "href=\"detailreport?selecteditem=" + guid + "\">Detail Report</a>",
           "href=\"testdetailchart?selecteditem=" + guid + "\">Test Detail Chart</a>",
       })
    EXPECT_TRUE(Has(menu, link)) << link;
  EXPECT_TRUE(Has(pane, "href=\"toggleconnection?GUID=" + guid + "\"><img src=\"images/stop.gif\""));
  EXPECT_TRUE(Has(pane, "href=\"connection?GUID=" + guid + "&FROM_MAIN=TRUE\"><img src=\"images/edit.gif\""));
  EXPECT_TRUE(Has(pane, "(MONITORING)"));
  EXPECT_TRUE(Has(pane, ">Ping</td>"));
  EXPECT_TRUE(Has(pane, ">10.0.0.1 - Timeout: 500</td>"));
  EXPECT_TRUE(Has(pane, ">7</td>")) << "results in a row";
  EXPECT_FALSE(Has(pane, ">Port</td>")) << "a ping uses no port";
  EXPECT_TRUE(Has(pane, "<FONT COLOR=\"GREEN\">Pass</FONT>")) << "7 passes in a row, the success action needs 2";
  EXPECT_TRUE(Has(pane, ">2026-12-14 09:30:05</td>"));
  EXPECT_TRUE(Has(pane, ">2026-12-01 08:00:00</td>"));
  EXPECT_TRUE(Has(pane, ">1 minute and 30 seconds</td>"));
  EXPECT_TRUE(Has(pane, ">none.</td>"));
  // The action tables: two fail actions and one success action, the new-action links filled in.
  EXPECT_TRUE(Has(pane, "<table class=\"failaction\""));
  EXPECT_TRUE(Has(pane, ">3 failed tests</td>"));
  EXPECT_TRUE(Has(pane, ">5 failed tests</td>"));
  EXPECT_TRUE(Has(pane, ">2 successful tests</td>"));
  EXPECT_TRUE(Has(pane, "href=\"action?PARENT_GUID=" + guid + "&TYPE=FAIL\""));
  EXPECT_TRUE(Has(pane, "href=\"action?PARENT_GUID=" + guid + "&TYPE=SUCCESS\""));
  // The GUIDs of the actions are read back from the kernel, since the test never chose them. Every
  // action, fail or success, must have both its edit and its delete link.
  for (const auto& action : web.Kernel().Tests().FindLast(guid)->Actions()) {
    EXPECT_TRUE(Has(pane, "href=\"action?GUID=" + action->Get().GUID + "\">edit</a>&nbsp;|&nbsp;<a href=\"deleteaction?GUID=" +
                              action->Get().GUID + "\">delete</a>"));
  }
  EXPECT_TRUE(Has(body, "href=\"connection?FROM_MAIN=TRUE&selecteditem=" + guid + "\""));
  // Tested: both small charts are drawn into userimages and open their big forms.
  EXPECT_TRUE(Has(pane, "window.open('bigimage?selecteditem=" + guid + "'"));
  EXPECT_TRUE(Has(pane, "window.open('bigpieimage?selecteditem=" + guid + "'"));
  // The page writes this path with backslashes; in the C++ literal each of them is doubled.
  EXPECT_TRUE(Has(pane, "<img src=\"\\userimages\\"));
  EXPECT_FALSE(Has(body, "<%"));

  // Without actions and never tested.
  const std::string bare = web.AddTest({.name = "bare", .testsSinceChange = 1000});  // as a new test stores it
  // The tables are still drawn without actions, with a line saying there are none and with the
  // links for adding one. A test that never ran has a text in place of the first chart and a blank
  // in place of the second.
  const std::string other = Details(browser.Body("/main?selecteditem=" + bare));
  EXPECT_TRUE(Has(other, "no fail actions listed for this test"));
  EXPECT_TRUE(Has(other, "no success actions listed for this test"));
  EXPECT_TRUE(Has(other, "href=\"action?PARENT_GUID=" + bare + "&TYPE=FAIL\""));
  EXPECT_TRUE(Has(other, "href=\"action?PARENT_GUID=" + bare + "&TYPE=SUCCESS\""));
  EXPECT_TRUE(Has(other, "<div class=\"chart\">Not Tested</div><div class=\"chart\">&nbsp;</div>"));
  EXPECT_TRUE(Has(other, "<FONT COLOR=\"BLACK\">Not Tested</FONT>"));
  EXPECT_TRUE(Has(other, "Results in a row</td><td colspan=\"2\" class=\"testdetailstext\">\u2014</td>"))
      << "no count before the first change of state";

  // An HTTP test shows the port of its URL.
  const std::string web8080 = web.AddTest({.name = "site", .commType = StoredValue(TestKind::kHttp)});
  Set(web, web8080, [](TestFields& t) {
    t.ADDRESS = "http://127.0.0.1:18080/";
    t.PORT = 80;
  });
  // The stored port is 80, but the run connects to the one in the URL, and the pane shows that
  // one.
  EXPECT_TRUE(Has(Details(browser.Body("/main?selecteditem=" + web8080)),
                  "<tr><td class=\"testdetailstitle\">Port</td><td colspan=\"2\" class=\"testdetailstext\">18080</td>"));
}

TEST(MainPage, DetailsPaneOfAFolderAndOfNothing) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "servers", .commType = -1});
  Browser browser(web);
  std::string body = browser.Body("/main?selecteditem=" + folder);
  EXPECT_TRUE(Has(Details(body), "folder - servers"));
  EXPECT_TRUE(Has(Menu(body), "href=\"folder?GUID=" + folder + "\">Edit Folder</a>"));
  EXPECT_TRUE(Has(Menu(body), "href=\"deleteconnection?GUID=" + folder + "\">Remove Folder</a>"));
  EXPECT_FALSE(Has(Menu(body), "Detail Report"));
  // A folder has no actions and no reports, so neither the tables nor their links may appear, and
  // the template's tag for the action list must be gone as well.
  EXPECT_FALSE(Has(body, "failaction"));
  EXPECT_FALSE(Has(body, "<%ACTION_LIST%>"));

  // A selecteditem that matches no entry leaves the pane empty; it does not fall back to the first
  // entry, although the folder is still in the list.
  body = browser.Body("/main?selecteditem=%7B00000000-0000-0000-0000-000000000000%7D");
  EXPECT_TRUE(Has(Details(body), "No Item Selected"));
  EXPECT_FALSE(Has(Menu(body), "Edit Folder"));
  // Commands that concern the whole list stay in the menu when nothing is selected.
  EXPECT_TRUE(Has(Menu(body), ">Run All Tests Now</a>"));
  EXPECT_TRUE(Has(body, "href=\"connection?FROM_MAIN=TRUE\""));
  EXPECT_EQ(body.find("testlistfocus"), std::string::npos);
}

TEST(MainPage, AnEmptyListShowsHeadingsAndNoRows) {
  WebTestKernel web;
  Browser browser(web);
  const std::string body = browser.Body("/main");
  EXPECT_TRUE(RowGuids(body).empty());
  EXPECT_TRUE(Has(body, ">Name</a>"));
  // With no entry to fall back on, a visit without selecteditem also ends with nothing selected.
  EXPECT_TRUE(Has(Details(body), "No Item Selected"));
}

TEST(MainPage, NamesAndDetailTextsOfUsersAndPeersAreEscaped) {
  WebTestKernel web;
  const std::string evil = "<img src=x onerror=alert(1)>";
  const std::string folder = web.AddTest({.name = "<b>folder</b>", .commType = -1});
  const std::string guid = web.AddTest({.name = evil, .commType = StoredValue(TestKind::kHttp)});
  Set(web, guid, [](TestFields& t) {
    // Starts with a quote and a closing bracket, so unescaped it would end an attribute as well as
    // add an element of its own.
    t.ADDRESS = "\"><script>alert(2)</script>";
    t.LAST_ERROR = "Fail: <script>alert(3)</script> & more";
    t.LAST_TESTED = EncodeDateTime(2026, 12, 1);
  });
  Browser browser(web);
  // Three pages cover three sources of foreign text: the fields of a test, the name of a folder,
  // and query values, which the page repeats in its links.
  for (const std::string& uri : {"/main?selecteditem=" + guid, "/main?selecteditem=" + folder,
                                 std::string("/main?selecteditem=%3Cscript%3E&sortby=%22%3E%3Cscript%3E&topitem=%22%3Cb%3E")}) {
    SCOPED_TRACE(uri);
    const std::string body = browser.Body(uri);
    EXPECT_FALSE(Has(body, "<img src=x")) << body;
    // Holds for the whole page, so the template itself must not contain a script tag without
    // attributes, or this check fails for a harmless reason.
    EXPECT_FALSE(Has(body, "<script>"));
    EXPECT_FALSE(Has(body, "<b>folder"));
  }
  const std::string body = browser.Body("/main?selecteditem=" + guid);
  // The name is cut first and escaped afterwards. The 20 characters are counted in the plain text,
  // "<img src=x onerror=a", so no entity is cut in two and an escaped bracket counts as one
  // character.
  EXPECT_TRUE(Has(Row(body, guid), "&lt;img src=x onerror=a..."));
  EXPECT_TRUE(Has(Details(body), "&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_TRUE(Has(Details(body), "Fail: &lt;script&gt;alert(3)&lt;/script&gt; &amp; more"));
}

TEST(MainPage, ACrossSiteSwitchIsRefusedAndChangesNothing) {
  WebTestKernel web;
  const std::string guid = web.AddTest({.name = "web"});
  Browser browser(web);
  const HttpReply refused =
      browser.Get("/toggleconnection?GUID=" + guid, {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://evil.example/"}});
  // The status alone is not enough: the stored flag, the event list and the icon on the page must
  // also show that nothing was switched.
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(web.Kernel().Tests().FindLast(guid)->Get().ACTIVE);
  EXPECT_TRUE(web.Events(guid).empty());
  EXPECT_TRUE(Has(Row(browser.Body("/main"), guid), "alt=\"Available\""));
  // The page's own link, followed from the page, asks; its button, posted from the page, switches.
  const HttpReply own = browser.Get("/toggleconnection?GUID=" + guid, {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(own.status, 200);
  EXPECT_TRUE(web.Kernel().Tests().FindLast(guid)->Get().ACTIVE);
  // Goes straight to the kernel and not through the browser, so this request carries no session
  // cookie.
  const HttpReply confirmed = web.Post("/toggleconnection?GUID=" + guid, {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(confirmed.status, 302);
  EXPECT_FALSE(web.Kernel().Tests().FindLast(guid)->Get().ACTIVE);
}

TEST(MainPage, AMissingTemplateIs404AndLeavesTheSession) {
  WebTestKernel web;
  Browser browser(web);
  // Stores a sort key first, so that there is a value the failing request could overwrite.
  browser.Body("/main?sortby=2D");
  std::filesystem::remove(web.Folder().TemplateFolder() + "Main.orl");
  // The page was served once before the template was removed, so the 404 also shows that the
  // template is looked up again for each request. The new sort key 3A must not be stored, because
  // no page was shown with it.
  const HttpReply reply = browser.Get("/main?sortby=3A");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
  EXPECT_EQ(browser.SessionValue("sortby"), "2D");
}

TEST(MainPage, AutoRefreshFollowsTheSetting) {
  WebTestKernel web;
  Browser browser(web);
  // The check without the setting comes first and shows that the tag is not simply part of the
  // template. The setting then takes effect on the next request, within the same session, with a
  // reload every 60 seconds.
  EXPECT_FALSE(Has(browser.Body("/main"), "REFRESH"));
  web.Kernel().ChangeSettings([](TSettings& s) { s.RefreshBrowser = true; });
  EXPECT_TRUE(Has(browser.Body("/main"), "<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"60\">"));
}

}  // namespace
}  // namespace orl
