// The maintenance page, its links and marks on the main page, its JSON API and what "/api/v1/status",
// "/status.json" and "/metrics" say of a test inside a window, over HTTP against a running kernel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/DateTime.h"
#include "service/core/MaintenanceWindowStore.h"
#include "service/engine/MaintenanceCalendar.h"
#include "service/web/HtmlText.h"
#include "service/web/MaintenancePages.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl::testing {
namespace {

using json = nlohmann::json;
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Reads through a store built afresh on the kernel's database, so the checks compare what was
// saved and not what a page claims.
std::vector<MaintenanceWindow> Windows(WebTestKernel& web, const std::string& owner) {
  return MaintenanceWindowStore(web.Kernel().Database()).OfOwner(owner);
}

// The body must already be URL-encoded. The status tells the outcome: 302 after a change, 400 for
// refused fields, 404 for an unknown window.
HttpReply PostForm(WebTestKernel& web, const std::string& body) {
  return web.Request("POST", "/maintenance", {}, body, kForm);
}

// The fake clock stands at 2026-12-14 10:00; this one-off window covers it.
const std::string kNowWindow = "KIND=oneoff&FROM=2026-12-14T09%3A30&TO=2026-12-14T11%3A00&NOTE=patch+%3Cday%3E";

// The steps build on each other: an empty page, a one-off window, a weekly one beside it, then the
// removal of one of the two.
TEST(MaintenancePage, AddsListsAndDeletesWindowsOnPostOnly) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "web"});
  // The encoded form goes into query strings and form bodies, while the plain GUID is kept for
  // lookups in the store.
  const std::string g = UrlQueryValue(test);

  const HttpReply empty = web.Get("/maintenance?GUID=" + g);
  ASSERT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("id=\"no-windows\""), std::string::npos);
  EXPECT_NE(empty.body.find("Not in maintenance now."), std::string::npos);
  EXPECT_EQ(empty.body.find("<%"), std::string::npos) << "every tag of the template is filled";

  // A GET with the form's fields stores nothing.
  EXPECT_EQ(web.Get("/maintenance?GUID=" + g + "&ADD_WINDOW=1&" + kNowWindow).status, 200);
  EXPECT_TRUE(Windows(web, test).empty());

  const HttpReply added = PostForm(web, "GUID=" + g + "&ADD_WINDOW=1&" + kNowWindow);
  EXPECT_EQ(added.status, 302);
  EXPECT_NE(added.Header("Location").find("maintenance?GUID="), std::string::npos);
  ASSERT_EQ(Windows(web, test).size(), 1u);
  // The form decoding turns "+" into a space and %3C and %3E into angle brackets. The note is
  // stored in that raw form and escaped only when the page is rendered.
  EXPECT_EQ(Windows(web, test)[0].NOTE, "patch <day>");

  // DAY_1 and DAY_3 come back as Mon and Wed, so the days are numbered from DAY_0 for Sunday.
  EXPECT_EQ(PostForm(web, "GUID=" + g + "&ADD_WINDOW=1&KIND=weekly&DAY_1=1&DAY_3=1&START=23%3A30&LENGTH=90").status,
            302);
  const HttpReply listed = web.Get("/maintenance?GUID=" + g);
  EXPECT_NE(listed.body.find("Mon, Wed at 23:30 for 90 minutes"), std::string::npos);
  EXPECT_NE(listed.body.find("patch &lt;day&gt;"), std::string::npos) << "the note is escaped";
  // 2026-12-14 is a Monday, but the weekly window opens only at 23:30. At 10:00 the one-off window
  // from 09:30 to 11:00 alone is open, and its end is the one shown.
  EXPECT_NE(listed.body.find("In maintenance until 2026-12-14 11:00:00."), std::string::npos);

  // Either window would do here, since the checks below only need one of the two to go and the
  // other to stay.
  const std::string first = Windows(web, test)[0].GUID;
  EXPECT_EQ(PostForm(web, "GUID=" + g + "&DELETE_WINDOW=" + UrlQueryValue(first)).status, 302);
  EXPECT_EQ(Windows(web, test).size(), 1u);
  // Deleting the same window again finds nothing, which is reported as 404 and not as a silent
  // success.
  EXPECT_EQ(PostForm(web, "GUID=" + g + "&DELETE_WINDOW=" + UrlQueryValue(first)).status, 404);
}

TEST(MaintenancePage, RefusesWhatCannotBeAWindow) {
  WebTestKernel web;
  const std::string g = UrlQueryValue(web.AddTest({.name = "web"}));
  struct Case {
    const char* fields;
    const char* reason;
  };
  // Each case gets the fields before its mistake right, so that the expected reason is the one
  // reported. DAY_0 is set where the start time or length is at fault, and 10081 is one minute
  // above 7 * 24 * 60 = 10080.
  const Case cases[] = {
      {"KIND=oneoff&FROM=2026-12-14T11%3A00&TO=2026-12-14T10%3A00", "The end must lie after the start."},
      {"KIND=oneoff&FROM=tomorrow&TO=2026-12-14T10%3A00", "The start (FROM) is not a date with a time."},
      {"KIND=weekly&START=23%3A30&LENGTH=90", "Choose at least one day of the week."},
      {"KIND=weekly&DAY_0=1&START=24%3A00&LENGTH=90", "The start time (START) is a time of day such as 23:30."},
      {"KIND=weekly&DAY_0=1&START=23%3A00&LENGTH=10081", "The length must be between 1 and 10080 minutes (one week)."},
      {"KIND=monthly", "The kind (KIND) is oneoff or weekly."},
  };
  for (const Case& c : cases) {
    const HttpReply r = PostForm(web, "GUID=" + g + "&ADD_WINDOW=1&" + c.fields);
    EXPECT_EQ(r.status, 400) << c.fields;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.fields;
  }
  // The calendar must not have taken up a refused window either. The one starting Sunday at 23:00
  // with 10081 minutes would cover Monday 10:00, so storing it would show here.
  EXPECT_EQ(web.Kernel().Maintenance().StateOf(web.Kernel().Tests().Snapshot()[0]->GUID(), web.Clock().Now()).active,
            false);
  EXPECT_EQ(web.Get("/maintenance?GUID=%7B00000000-0000-0000-0000-000000000000%7D").status, 404);
}

TEST(MaintenancePage, RefusesAPostFromAnotherSite) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "web"});
  // The body is the same as one accepted from PostForm, so only the Sec-Fetch-Site header can
  // cause the 403.
  const HttpReply r = web.Request("POST", "/maintenance", {{"Sec-Fetch-Site", "cross-site"}},
                                  "GUID=" + UrlQueryValue(test) + "&ADD_WINDOW=1&" + kNowWindow, kForm);
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(Windows(web, test).empty());
}

TEST(MaintenancePage, MainPageLinksAndMarksTheTestsInsideAFolderWindow) {
  WebTestKernel web;
  // A commType of -1 makes the entry a folder. The window is put on it alone, so "inside" can be
  // in maintenance only through its parent.
  const std::string folder = web.AddTest({.name = "routers", .commType = -1});
  const std::string inside = web.AddTest({.name = "inside", .parentGuid = folder});
  const std::string outside = web.AddTest({.name = "outside"});
  ASSERT_EQ(PostForm(web, "GUID=" + UrlQueryValue(folder) + "&ADD_WINDOW=1&" + kNowWindow).status, 302);

  EXPECT_TRUE(InMaintenance(web.Context(), inside));
  EXPECT_FALSE(InMaintenance(web.Context(), outside));
  const HttpReply page = web.Get("/main?selecteditem=" + UrlQueryValue(inside) + "&topitem=" + UrlQueryValue(folder));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("maintenance?GUID=" + UrlQueryValue(inside)), std::string::npos) << "the pane's link";
  // The search is cut to the text between this GUID and the next closing row tag, so a mark on
  // another row cannot satisfy it. The ASSERT comes first because substr throws when given npos.
  const auto row = page.body.find("data-guid=\"" + inside + "\"");
  ASSERT_NE(row, std::string::npos);
  const auto rowEnd = page.body.find("</tr>", row);
  EXPECT_NE(page.body.substr(row, rowEnd - row).find("state-maintenance\">Maintenance<"), std::string::npos);
  const auto other = page.body.find("data-guid=\"" + outside + "\"");
  ASSERT_NE(other, std::string::npos);
  EXPECT_EQ(page.body.substr(other, page.body.find("</tr>", other) - other).find("Maintenance<"), std::string::npos);

  const HttpReply folderPane = web.Get("/main?selecteditem=" + UrlQueryValue(folder));
  EXPECT_NE(folderPane.body.find("maintenance?GUID=" + UrlQueryValue(folder)), std::string::npos);

  // Past the window's end nothing is marked.
  web.Clock().Set(EncodeDateTime(2026, 12, 14, 11, 0));
  // The clock stands exactly at the window's end, 11:00, so the end itself no longer belongs to
  // the window.
  EXPECT_FALSE(InMaintenance(web.Context(), inside));
}

TEST(MaintenanceApi, CreatesListsDeletesAndValidatesLikeThePage) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "web"});
  const std::string folder = web.AddTest({.name = "f", .commType = -1});
  const std::string base = "/api/v1/tests/" + UrlQueryValue(test) + "/maintenance";
  auto post = [&](const std::string& path, const json& body) {
    return web.Request("POST", path, {}, body.dump(), "application/json");
  };

  const HttpReply created = post(base, {{"KIND", "weekly"}, {"DAYS", "Sat, Sun"}, {"START", "01:30"}, {"LENGTH", 120}});
  ASSERT_EQ(created.status, 201) << created.body;
  const json window = json::parse(created.body);
  // The days come back in week order from Sunday and without the space, whatever order they were
  // sent in.
  EXPECT_EQ(window["DAYS"], "Sun,Sat");
  EXPECT_EQ(window["START"], "01:30");
  EXPECT_EQ(window["LENGTH"], 120);

  struct Refused {
    json body;
    std::string field;
  };
  // The first case breaks a rule between two fields, so no single one is blamed. A LENGTH of true
  // must not pass as the number 1, and an unknown key is reported even though DAYS, START and
  // LENGTH are missing too.
  const Refused refused[] = {
      {{{"KIND", "oneoff"}, {"FROM", "2026-12-14 10:00"}, {"TO", "2026-12-14 09:00"}}, ""},
      {{{"KIND", "oneoff"}, {"FROM", "soon"}, {"TO", "2026-12-14 09:00"}}, "FROM"},
      {{{"KIND", "weekly"}, {"DAYS", "Moonday"}, {"START", "01:30"}, {"LENGTH", 5}}, "DAYS"},
      {{{"KIND", "weekly"}, {"DAYS", "Mon"}, {"START", "01:30"}, {"LENGTH", true}}, "LENGTH"},
      {{{"KIND", "weekly"}, {"COLOUR", "red"}}, "COLOUR"},
  };
  for (const Refused& r : refused) {
    const HttpReply reply = post(base, r.body);
    // The API answers 422 for bad values where the form page answers 400.
    EXPECT_EQ(reply.status, 422) << r.body.dump();
    EXPECT_EQ(json::parse(reply.body).value("field", ""), r.field) << r.body.dump();
  }

  const HttpReply listed = web.Get(base);
  ASSERT_EQ(listed.status, 200);
  // Only the window created first is there, so none of the refused bodies left anything behind.
  ASSERT_EQ(json::parse(listed.body).size(), 1u);

  // A test's path does not reach a folder, nor the other way round.
  EXPECT_EQ(web.Get("/api/v1/folders/" + UrlQueryValue(test) + "/maintenance").status, 404);
  EXPECT_EQ(post("/api/v1/folders/" + UrlQueryValue(folder) + "/maintenance",
                 {{"KIND", "oneoff"}, {"FROM", "2026-12-14 09:00"}, {"TO", "2026-12-14 12:00"}})
                .status,
            201);

  const std::string id = window["GUID"];
  // The window exists, but under the test. The owner in the path must match, and the 204 below
  // shows that this attempt did not remove it.
  EXPECT_EQ(web.Request("DELETE", "/api/v1/folders/" + UrlQueryValue(folder) + "/maintenance/" + UrlQueryValue(id)).status,
            404)
      << "another owner's window";
  EXPECT_EQ(web.Request("DELETE", base + "/" + UrlQueryValue(id)).status, 204);
  EXPECT_TRUE(json::parse(web.Get(base).body).empty());
}

TEST(MaintenanceApi, StatusAndMetricsCarryTheMaintenance) {
  WebTestKernel web;
  const std::string inside = web.AddTest({.name = "inside"});
  const std::string outside = web.AddTest({.name = "outside"});
  ASSERT_EQ(PostForm(web, "GUID=" + UrlQueryValue(inside) + "&ADD_WINDOW=1&" + kNowWindow).status, 302);

  const json status = json::parse(web.Get("/api/v1/status").body);
  // The comparison yields the expected flag for each entry: true for the test with the window,
  // false for the other.
  for (const json& t : status["tests"]) EXPECT_EQ(t["maintenance"], t["GUID"] == inside) << t.dump();
  // The main page's live answer says it too.
  const json live = json::parse(web.Get("/status.json").body);
  // Here the tests are an object keyed by GUID, unlike the array in "/api/v1/status".
  EXPECT_EQ(live["tests"][inside]["maintenance"], true) << live.dump();
  EXPECT_EQ(live["tests"][outside]["maintenance"], false) << live.dump();

  const std::string metrics = web.Get("/metrics").body;
  EXPECT_NE(metrics.find("# TYPE orbeline_test_maintenance gauge"), std::string::npos);
  auto sample = [&](const std::string& guid) {
    const auto at = metrics.find("orbeline_test_maintenance{guid=\"" + guid + "\"");
    if (at == std::string::npos) return std::string("<none>");
    const auto end = metrics.find('\n', at);
    return metrics.substr(end - 1, 1);
  };
  EXPECT_EQ(sample(inside), "1");
  EXPECT_EQ(sample(outside), "0");

  web.Clock().Set(EncodeDateTime(2026, 12, 14, 11, 0));
  // After the window has ended the sample stays in the output and drops to 0 instead of vanishing.
  EXPECT_EQ(web.Get("/metrics").body.find("orbeline_test_maintenance{guid=\"" + inside + "\"") != std::string::npos,
            true);
  const std::string later = web.Get("/metrics").body;
  const auto at = later.find("orbeline_test_maintenance{guid=\"" + inside + "\"");
  // Only the clock has moved since the scrape that gave 1, so the passing of time alone must
  // change the value.
  EXPECT_EQ(later.substr(later.find('\n', at) - 1, 1), "0") << "the cached line is rendered anew";
}

}  // namespace
}  // namespace orl::testing
