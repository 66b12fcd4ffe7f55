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
  if (!std::filesystem::exists(dir)) return 0;
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(BigCharts, EachRouteAnswersAPageWithItsImage) {
  WebTestKernel web;
  const std::string guid = web.AddTest(TestSpec{});
  const double now = web.Clock().Now();
  auto record = web.Kernel().Tests().FindLast(guid);
  for (int i = 0; i < 20; ++i) record->AddDataValue(now - 1 + i / 20.0, 10 + i % 7);
  record->AddStatusEvent(2, 0, now - 0.5, "down");

  const std::pair<const char*, const char*> routes[] = {
      {"/bigimage", "detailchart"},
      {"/bigdaimage", "dailyavailability"},
      {"/bigconimage", "continuity"},
      {"/BigPieImage", "availabilitypie"},
  };
  std::string sessionId;
  std::map<std::string, std::string> headers;
  for (const auto& [route, base] : routes) {
    SCOPED_TRACE(route);
    const HttpReply reply = web.Get(std::string(route) + "?selecteditem=" + guid, headers);
    ASSERT_EQ(reply.status, 200);
    if (sessionId.empty()) {
      const std::string cookie = reply.Header("Set-Cookie");
      ASSERT_EQ(cookie.rfind("ORLSESSIONID=", 0), 0u) << cookie;
      sessionId = cookie.substr(13, 32);
      headers["Cookie"] = "ORLSESSIONID=" + sessionId;
    }
    EXPECT_EQ(reply.Header("Content-Type").rfind("text/HTML", 0), 0u) << reply.Header("Content-Type");
    const std::string head = std::string("<html><body><img src=\"\\userimages\\") + base + "-big" + sessionId;
    ASSERT_EQ(reply.body.rfind(head, 0), 0u) << reply.body;
    const std::string tail = ".jpg\"></body></html>";
    ASSERT_GT(reply.body.size(), head.size() + tail.size());
    EXPECT_EQ(reply.body.substr(reply.body.size() - tail.size()), tail);
    // The browser reads the backslashes as slashes and fetches the image as a plain file.
    const std::size_t from = std::string("<html><body><img src=\"\\userimages\\").size();
    const std::string file = reply.body.substr(from, reply.body.find('"', from) - from);
    const HttpReply image = web.Get("/userimages/" + file, headers);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.Header("Content-Type"), "image/jpeg");
    ASSERT_GE(image.body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(image.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(image.body[1]), 0xD8);
  }
  EXPECT_EQ(ImageCount(web), 4u);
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

  EXPECT_EQ(TestChartImage(context, 4, NewGuid(), now - 1, now, false, true, "abc"), "");
  EXPECT_EQ(TestChartImage(context, 5, guid, now - 1, now, false, true, "abc"), "");
  EXPECT_FALSE(std::filesystem::exists(images) && !std::filesystem::is_empty(images));

  const std::string path = TestChartImage(context, 4, guid, now - 1, now, false, true, "abc");
  ASSERT_EQ(path.rfind("\\userimages\\availabilitypie-abc", 0), 0u) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(images / path.substr(12)));
  context.tests.Clear();
  record.reset();
  engine.Shutdown();
}

TEST(BigCharts, AnUnknownGuidBuildsNoPageAndWritesNoImage) {
  WebTestKernel web;
  web.AddTest(TestSpec{});
  for (const char* route : {"/bigimage", "/bigdaimage", "/bigconimage", "/bigpieimage"}) {
    for (const std::string& guid : {NewGuid(), std::string()}) {
      const HttpReply reply = web.Get(std::string(route) + "?selecteditem=" + guid);
      EXPECT_EQ(reply.status, 200) << route;
      EXPECT_EQ(reply.body, "") << route;
      EXPECT_EQ(reply.Header("Set-Cookie"), "") << route;
    }
  }
  EXPECT_EQ(ImageCount(web), 0u);
}

}  // namespace
}  // namespace orl
