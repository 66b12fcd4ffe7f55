/*
 * Checks the chart pages from the HTTP request down to the JPEG file in the "userimages" folder.
 * Most tests start a WebTestKernel, add a monitored test with some data, request the chart routes,
 * then compare the HTML and count the files written. One test calls TestChartImage directly, with
 * a fake page context and an engine that it starts and shuts down itself. The session id from the
 * cookie is part of the image names, so the first test carries the cookie from one request to the
 * next.
 */
#include "service/web/ChartPages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Guid.h"
#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/web/tests/FakePageContext.h"
#include "service/web/tests/WebTestKernel.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

std::size_t ImageCount(WebTestKernel& web) {
  const std::filesystem::path dir = web.Folder().TemplateFolder() + "userimages";
  // Iterating over a missing folder would throw, and the folder may not exist before an image is
  // written, so a missing one counts as zero.
  if (!std::filesystem::exists(dir)) return 0;
  // A default-constructed directory_iterator is the end, so the distance is the number of entries.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(BigCharts, EachRouteAnswersAPageWithItsImage) {
  WebTestKernel web;
  // The angle brackets in the name show whether the page escapes it in its title and heading.
  const std::string guid = web.AddTest(TestSpec{.name = "db <1>"});
  const double now = web.Clock().Now();
  auto record = web.Kernel().Tests().FindLast(guid);
  // Twenty values from now - 1 to now - 0.05 in steps of 0.05, running through 10 to 16 again and
  // again. Dividing by 20.0 matters: with whole numbers each i / 20 would be 0 and the values
  // would share one time.
  for (int i = 0; i < 20; ++i) record->AddDataValue(now - 1 + i / 20.0, 10 + i % 7);
  record->AddStatusEvent(2, 0, now - 0.5, "down");

  struct Case {
    const char* route;  // the big chart's own route or the test menu's entry
    const char* base;   // the image's file name
    const char* title;
    const char* self;   // the route the period chooser links to
  };
  // Each chart is asked for twice, by its own route and by its menu entry; the period links lead
  // to the chart's own route in both cases. "/BigPieImage" has capitals while its links do not, so
  // the row also covers the case of the path.
  const Case routes[] = {
      {"/bigimage", "detailchart", "Recent Test Detail", "bigimage"},
      {"/bigdaimage", "dailyavailability", "Daily Availability", "bigdaimage"},
      {"/bigconimage", "continuity", "Test Continuity", "bigconimage"},
      {"/BigPieImage", "availabilitypie", "Availability Percentages", "bigpieimage"},
      {"/testdetailchart", "detailchart", "Recent Test Detail", "bigimage"},
      {"/dailyavailabilitychart", "dailyavailability", "Daily Availability", "bigdaimage"},
      {"/testcontinuitychart", "continuity", "Test Continuity", "bigconimage"},
      {"/availabilitypercentagechart", "availabilitypie", "Availability Percentages", "bigpieimage"},
  };
  std::string sessionId;
  std::map<std::string, std::string> headers;
  for (const Case& c : routes) {
    SCOPED_TRACE(c.route);
    const HttpReply reply = web.Get(std::string(c.route) + "?selecteditem=" + guid, headers);
    ASSERT_EQ(reply.status, 200);
    // The first answer starts the session; the later requests send its cookie and stay in it, so
    // one id fits the image names of all rows.
    if (sessionId.empty()) {
      const std::string cookie = reply.Header("Set-Cookie");
      ASSERT_EQ(cookie.rfind("ORLSESSIONID=", 0), 0u) << cookie;
      // "ORLSESSIONID=" has 13 characters; the id is the 32 after it.
      sessionId = cookie.substr(13, 32);
      headers["Cookie"] = "ORLSESSIONID=" + sessionId;
    }
    EXPECT_EQ(reply.Header("Content-Type").rfind("text/HTML", 0), 0u) << reply.Header("Content-Type");
    // Titled with the test's name (as text) and the chart's.
    const std::string title = std::string("db &lt;1&gt; - ") + c.title;
    EXPECT_NE(reply.body.find("<title>" + title + "</title>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<h1>" + title + "</h1>"), std::string::npos);
    // The usual span is chosen; the others are links to the same chart.
    EXPECT_NE(reply.body.find("<b>Last 3 days (default)</b>"), std::string::npos);
    EXPECT_NE(reply.body.find(std::string("<a href=\"") + c.self + "?selecteditem=" + guid + "&amp;period=week\">"),
              std::string::npos);
    // The image at its size; the browser reads the backslashes as slashes and fetches it as a plain file.
    const std::string head = std::string("<img src=\"\\userimages\\") + c.base + "-big" + sessionId;
    const std::size_t at = reply.body.find(head);
    ASSERT_NE(at, std::string::npos) << reply.body;
    // The file name runs from behind the folder to the closing quote. It starts with the base,
    // "-big" and the session id and may have more before ".jpg".
    const std::size_t from = at + std::string("<img src=\"\\userimages\\").size();
    const std::size_t quote = reply.body.find('"', from);
    const std::string file = reply.body.substr(from, quote - from);
    EXPECT_EQ(file.substr(file.size() - 4), ".jpg");
    // The 31 characters from the closing quote of src through "alt=" fix the size, whatever the
    // alternative text says.
    EXPECT_EQ(reply.body.compare(quote, 31, "\" width=\"800\" height=\"600\" alt="), 0) << reply.body.substr(quote);
    const HttpReply image = web.Get("/userimages/" + file, headers);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.Header("Content-Type"), "image/jpeg");
    ASSERT_GE(image.body.size(), 2u);
    // A JPEG starts with the bytes FF D8. Where char is signed, 0xFF would be read as -1 without
    // the cast.
    EXPECT_EQ(static_cast<unsigned char>(image.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(image.body[1]), 0xD8);
  }
  // Eight requests leave eight files although only four base names and one session are involved,
  // so a repeated chart does not overwrite the earlier image.
  EXPECT_EQ(ImageCount(web), 8u);
}

TEST(BigCharts, EveryPeriodDrawsAndIsMarkedChosen) {
  WebTestKernel web;
  const std::string guid = web.AddTest(TestSpec{});
  const double now = web.Clock().Now();
  auto record = web.Kernel().Tests().FindLast(guid);
  // Moves the start of monitoring back to the first of the 40 values below, so that the longer
  // periods have something to cover.
  record->Update([now](TestFields& t) { t.MONITORING_STARTED = now - 40; });
  for (int i = 0; i < 40; ++i) record->AddDataValue(now - 40 + i, i);
  record->AddStatusEvent(2, 0, now - 10, "down");
  record->AddStatusEvent(0, 2, now - 9, "up");
  // An unknown period such as "bogus" is no error: the page falls back to the default span and
  // marks that one as chosen.
  const std::pair<const char*, const char*> periods[] = {
      {"day", "Last day"}, {"week", "Last week"}, {"month", "Last 30 days"}, {"all", "All"}, {"bogus", "Last 3 days (default)"}};
  for (const char* route : {"/bigimage", "/bigdaimage", "/bigconimage", "/bigpieimage"}) {
    for (const auto& [period, text] : periods) {
      SCOPED_TRACE(std::string(route) + " " + period);
      const HttpReply reply = web.Get(std::string(route) + "?selecteditem=" + guid + "&period=" + period);
      ASSERT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find(std::string("<b>") + text + "</b>"), std::string::npos);
      EXPECT_NE(reply.body.find("-big"), std::string::npos);
    }
  }
  // Four routes times five periods, one file for each request.
  EXPECT_EQ(ImageCount(web), 20u);
}

TEST(TestChartImage, DrawsIntoTheContextsChartPlaceAndNothingForAnUnknownTestOrKind) {
  testing::TempProgramFolder folder;
  testing::FakeClock engineClock;
  TDBServer engine(folder.DatabaseFolder(), engineClock);
  engine.Start();
  testing::FakePageContext context(folder.TemplateFolder(), &engine);
  auto record = std::make_shared<TServerConnection>(engine);
  record->Update([](TestFields& t) {
    t.GUID = NewGuid();
    t.COMM_TYPE = 8;
    t.ACTIVE = true;
  });
  context.tests.Add(record);
  const std::string guid = record->GUID();
  const double now = context.clock.Now();
  const std::filesystem::path images = folder.TemplateFolder() + "userimages";

  // An unknown GUID and an unknown kind, 5, both give an empty path; the second uses a GUID that
  // exists, so the kind alone is at fault.
  EXPECT_EQ(TestChartImage(context, 4, NewGuid(), now - 1, now, false, true, "abc"), "");
  EXPECT_EQ(TestChartImage(context, 5, guid, now - 1, now, false, true, "abc"), "");
  // The folder may be missing or empty. The exists check has to come first, because is_empty
  // throws for a missing path.
  EXPECT_FALSE(std::filesystem::exists(images) && !std::filesystem::is_empty(images));

  const std::string path = TestChartImage(context, 4, guid, now - 1, now, false, true, "abc");
  ASSERT_EQ(path.rfind("\\userimages\\availabilitypie-abc", 0), 0u) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(images / path.substr(12)));
  // The record was built on the engine, so both the context and this test let go of it before the
  // engine shuts down.
  context.tests.Clear();
  record.reset();
  engine.Shutdown();
}

// A GUID that matches nothing and an empty one are treated alike: 404 with a link back, no session
// cookie and no file. One test is added first, so the refusal does not come from an empty list.
TEST(BigCharts, AnUnknownGuidIsNotFoundAndWritesNoImage) {
  WebTestKernel web;
  web.AddTest(TestSpec{});
  for (const char* route : {"/bigimage", "/bigdaimage", "/bigconimage", "/bigpieimage", "/testdetailchart"}) {
    for (const std::string& guid : {NewGuid(), std::string()}) {
      const HttpReply reply = web.Get(std::string(route) + "?selecteditem=" + guid);
      EXPECT_EQ(reply.status, 404) << route;
      EXPECT_NE(reply.body.find("<a href=\"main\">Back to the test list</a>"), std::string::npos) << route;
      EXPECT_EQ(reply.Header("Set-Cookie"), "") << route;
    }
  }
  EXPECT_EQ(ImageCount(web), 0u);
}

}  // namespace
}  // namespace orl
