// Folders, copies, deletions, the about page and the restart notice over HTTP against a running
// kernel; what they store is read back from the table files with SQLite of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "service/platform/fakes/FakeServiceManager.h"
#include "service/web/FolderPages.h"
#include "service/web/RestartPages.h"
#include "service/web/HtmlText.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/OutsideTable.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl::testing {
namespace {

// Post sends this content type with every request, also when the body is empty and the parameters
// stand in the URI.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// The rows of TEST.FF2 as "GUID|PARENT_GUID|NAME|COMM_TYPE|ACTIVE", in name order.
std::vector<std::string> TestRows(WebTestKernel& web) {
  // A new OutsideTable is made for each call, so two calls around a request show the table before
  // and after it.
  OutsideTable t(web, "TEST");
  return t.Rows("SELECT GUID, PARENT_GUID, NAME, COMM_TYPE, ACTIVE FROM TEST ORDER BY NAME");
}
// Sorted by GUID, so the lists of two calls can be compared directly. A test without actions gives
// an empty vector.
std::vector<std::string> ActionGuids(WebTestKernel& web, const std::string& parent) {
  OutsideTable t(web, "ACTION");
  return t.Rows("SELECT GUID FROM ACTION WHERE PARENT_GUID = ? ORDER BY GUID", parent);
}

// The reply is the server's own answer, with no redirect followed: tests read the 302 and its
// Location from it.
HttpReply Post(WebTestKernel& web, const std::string& uri, const std::string& body) {
  return web.Request("POST", uri, {}, body, kForm);
}

// GUIDs carry braces, so they are encoded before they go into a query or a form body.
std::string Query(const std::string& text) { return UrlQueryValue(text); }

// The selecteditem of a redirect to the main page.
std::string SelectedIn(const std::string& location) {
  // Takes the braces either encoded or plain and returns the GUID with plain ones, so the result
  // compares equal to the GUID of a record or row. A location without a selecteditem, such as
  // "main", gives an empty string.
  std::smatch m;
  return std::regex_search(location, m, std::regex("selecteditem=(%7B|\\{)([0-9A-F-]{36})(%7D|\\})"))
             ? "{" + m[2].str() + "}"
             : "";
}

std::string NameOf(WebTestKernel& web, const std::string& guid) {
  const auto record = web.Kernel().Tests().FindLast(guid);
  return record ? record->Get().NAME : "<none>";
}

// The form must carry the right GUID back, because savefolder decides by that field whether it
// creates a folder or renames one.
TEST(FolderPages, TheEditorOffersANewFolderOrTheRecordNamed) {
  WebTestKernel web;
  // A commType of -1 marks a folder. The markup in the name shows that the page escapes it before
  // it goes into the value attribute.
  const std::string folder = web.AddTest({.name = "<b>Routers</b>", .commType = -1});
  struct Case {
    std::string uri, name, guid;
  };
  // The first two cases expect the same blank editor, with the default name and an empty GUID
  // field; the last expects the stored folder.
  const Case cases[] = {
      {"/folder", "New Folder", ""},
      {"/folder?GUID=" + Query("{00000000-0000-0000-0000-000000000000}"), "New Folder", ""},
      {"/folder?GUID=" + Query(folder), "&lt;b&gt;Routers&lt;/b&gt;", folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply reply = web.Get(c.uri);
    ASSERT_EQ(reply.status, 200);
    // The closing quote is part of the searched text, so the whole value has to match. For the
    // blank editor this proves that the GUID field is really empty.
    EXPECT_NE(reply.body.find("name=\"NAME\" value=\"" + c.name + "\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("name=\"GUID\" value=\"" + c.guid + "\""), std::string::npos);
    EXPECT_NE(reply.body.find("action=\"savefolder\""), std::string::npos);
    EXPECT_EQ(reply.body.find("<%"), std::string::npos) << "every tag is filled";
    EXPECT_NE(reply.body.find("href=\"checkallnow\""), std::string::npos) << "the common menu";
  }
}

// An empty GUID creates a folder, a known one renames it and an unknown one changes nothing. The
// table and the list in memory are both checked, since an entry could be doubled in just one of
// them.
TEST(FolderPages, ANewFolderIsStoredAndRenamingKeepsOneEntry) {
  WebTestKernel web;
  HttpReply reply = Post(web, "/savefolder", "GUID=&NAME=Servers");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  auto rows = TestRows(web);
  ASSERT_EQ(rows.size(), 1u);
  std::smatch m;
  // The whole row has to match. The empty field after the GUID is the parent, so the folder lies
  // at the top level, and the last field says that it is stored as inactive.
  ASSERT_TRUE(std::regex_match(rows[0], m, std::regex("(\\{[0-9A-F-]{36}\\})\\|\\|Servers\\|-1\\|0"))) << rows[0];
  // Copied into a string because the match only points into rows[0], which goes away when rows is
  // assigned again below.
  const std::string guid = m[1];
  EXPECT_EQ(web.Kernel().Tests().Size(), 1u);

  reply = Post(web, "/savefolder", "GUID=" + Query(guid) + "&NAME=Routers");
  EXPECT_EQ(reply.status, 302);
  rows = TestRows(web);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], guid + "||Routers|-1|0");
  EXPECT_EQ(web.Kernel().Tests().Size(), 1u) << "renaming adds no second entry";
  EXPECT_EQ(NameOf(web, guid), "Routers");

  // A GUID that names no record: nothing is stored, no redirect.
  reply = Post(web, "/savefolder", "GUID=" + Query("{00000000-0000-0000-0000-000000000001}") + "&NAME=Ghost");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  // Compares the full table, so this also shows that the existing folder kept its name.
  EXPECT_EQ(TestRows(web), std::vector<std::string>{guid + "||Routers|-1|0"});
}

// Deleting takes two steps: a GET shows the confirmation, and the POST then acts on the button
// whose field name it carries.
TEST(FolderPages, DeletingAFolderMovesItsTestsToTheTopLevel) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "Rack 1", .commType = -1});
  const std::string other = web.AddTest({.name = "Rack 2", .commType = -1});
  std::vector<std::string> inside;
  // Several tests in the folder, so that moving only the first or the last of them would be
  // noticed.
  for (const char* name : {"a", "b", "c"}) inside.push_back(web.AddTest({.name = name, .parentGuid = folder}));
  const std::string elsewhere = web.AddTest({.name = "d", .parentGuid = other});

  // Asked first: the confirmation names the folder and deletes nothing.
  HttpReply reply = web.Get("/deleteconnection?GUID=" + Query(folder));
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Rack 1"), std::string::npos);
  EXPECT_NE(reply.body.find("name=\"GUID\" value=\"" + folder + "\""), std::string::npos);
  EXPECT_EQ(reply.body.find("<%"), std::string::npos);
  reply = Post(web, "/deleteconnection", "GUID=" + Query(folder) + "&CANCEL_DELETE=Keep+it");
  EXPECT_EQ(reply.Header("Location"), "main");
  // Two folders, three tests in the first and one in the second make six rows, all still there
  // after the cancel.
  EXPECT_EQ(TestRows(web).size(), 6u);

  reply = Post(web, "/deleteconnection", "GUID=" + Query(folder) + "&DELETE_CONNECTION=Remove");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  EXPECT_EQ(web.Kernel().Tests().FindLast(folder), nullptr);
  // StoredParent tells a missing row, "<0 rows>", from a row whose parent is empty, which is what
  // the moved tests below must have.
  EXPECT_EQ(StoredParent(web, folder), "<0 rows>") << "the folder's row is gone";
  for (const std::string& guid : inside) {
    EXPECT_EQ(StoredParent(web, guid), "") << "stored at the top level";
    // The record in memory has to change along with the row, or the list and the table would
    // disagree about where the test belongs.
    EXPECT_EQ(web.Kernel().Tests().FindLast(guid)->Get().PARENT_GUID, "");
  }
  EXPECT_EQ(StoredParent(web, elsewhere), other) << "another folder's test stays where it is";
  // Six rows less the folder itself: no test was deleted with it.
  EXPECT_EQ(TestRows(web).size(), 5u);
}

// The copy stays in the source's folder and takes over its actions, but shares no GUID with the
// source.
TEST(FolderPages, ACopyGetsNewGuidsForItselfAndItsActions) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "Web", .commType = -1});
  const std::string source =
      web.AddTest({.name = "shop", .commType = 4, .parentGuid = folder, .actions = {{true, 3}, {false, 1}}});
  const auto sourceActions = ActionGuids(web, source);
  ASSERT_EQ(sourceActions.size(), 2u);

  const HttpReply reply = Post(web, "/copytest?selecteditem=" + Query(source), "");
  ASSERT_EQ(reply.status, 302);
  const std::string copy = SelectedIn(reply.Header("Location"));
  ASSERT_FALSE(copy.empty()) << reply.Header("Location");
  // Compares the complete redirect: the folder is passed as topitem and the copy as selecteditem,
  // both encoded.
  EXPECT_EQ(reply.Header("Location"), "main?topitem=" + Query(folder) + "&selecteditem=" + Query(copy));
  EXPECT_NE(copy, source);
  EXPECT_EQ(NameOf(web, copy), "Copy of shop");
  EXPECT_EQ(StoredParent(web, copy), folder);

  const auto copyActions = ActionGuids(web, copy);
  ASSERT_EQ(copyActions.size(), 2u);
  // A set drops duplicates, so two source and two copied actions leave four entries only if all
  // GUIDs differ; one reused GUID would leave three.
  std::set<std::string> all(sourceActions.begin(), sourceActions.end());
  all.insert(copyActions.begin(), copyActions.end());
  EXPECT_EQ(all.size(), 4u) << "every copied action has a GUID of its own";
  EXPECT_EQ(ActionGuids(web, source), sourceActions) << "the source keeps its actions";

  // Waits for a run, because the check may still be on its way when the redirect arrives.
  const auto runs = web.Runs().WaitForRuns(1);
  EXPECT_NE(std::find(runs.begin(), runs.end(), copy), runs.end()) << "an active copy is checked at once";
}

// The source counts as number one, so count=3 makes the copies 002 to 004 and the redirect selects
// 004.
TEST(FolderPages, ManyCopiesAreNumberedAndTheLastIsSelected) {
  WebTestKernel web;
  const std::string source = web.AddTest({.name = "Mail", .active = false, .actions = {{true, 2}}});
  // Here the parameters go in the form body; the other copy tests put them in the URI.
  const HttpReply reply = Post(web, "/copylotsatests", "selecteditem=" + Query(source) + "&count=3");
  ASSERT_EQ(reply.status, 302);
  const std::string last = SelectedIn(reply.Header("Location"));
  EXPECT_EQ(NameOf(web, last), "Mail - 004") << reply.Header("Location");

  std::vector<std::string> names;
  const auto sourceActions = ActionGuids(web, source);
  std::set<std::string> actionGuids(sourceActions.begin(), sourceActions.end());
  for (const auto& record : web.Kernel().Tests().Snapshot()) {
    const TestFields t = record->Get();
    if (t.GUID == source) continue;
    names.push_back(t.NAME);
    const auto actions = ActionGuids(web, t.GUID);
    EXPECT_EQ(actions.size(), 1u) << t.NAME;
    actionGuids.insert(actions.begin(), actions.end());
  }
  // The names are compared as a vector, so the copies must also stand in the list in the order of
  // their numbers.
  EXPECT_EQ(names, (std::vector<std::string>{"Mail - 002", "Mail - 003", "Mail - 004"})) << "in list order";
  // One action of the source and one for each of the three copies, all with different GUIDs.
  EXPECT_EQ(actionGuids.size(), 4u);
  EXPECT_EQ(TestRows(web).size(), 4u);
  EXPECT_TRUE(web.Runs().Runs().empty()) << "copies of an inactive test are not run";
}

TEST(FolderPages, NoCopyForAFolderAnUnknownGuidOrACountBelowOne) {
  WebTestKernel web;
  const std::string folder = web.AddTest({.name = "F", .commType = -1});
  const std::string test = web.AddTest({.name = "T"});
  struct Case {
    std::string uri;
    int status;
    std::string location;
  };
  // Two kinds of refusal: a folder or an unknown GUID gets an empty Location with status 200,
  // while a real test with an unusable count is redirected to the main page. "3x" is refused as a
  // whole, not read as 3, and a missing count is treated the same way.
  const Case cases[] = {
      {"/copytest?selecteditem=" + Query(folder), 200, ""},
      {"/copylotsatests?count=2&selecteditem=" + Query(folder), 200, ""},
      {"/copytest?selecteditem=" + Query("{00000000-0000-0000-0000-000000000002}"), 200, ""},
      {"/copylotsatests?count=0&selecteditem=" + Query(test), 302, "main"},
      {"/copylotsatests?count=-2&selecteditem=" + Query(test), 302, "main"},
      {"/copylotsatests?count=3x&selecteditem=" + Query(test), 302, "main"},
      {"/copylotsatests?selecteditem=" + Query(test), 302, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply reply = Post(web, c.uri, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("Location"), c.location);
    // The folder and the test from the start, so no case may leave a copy behind for the next one.
    EXPECT_EQ(TestRows(web).size(), 2u);
    EXPECT_EQ(web.Kernel().Tests().Size(), 2u);
  }
  // The number is the argument plus two, and three digits are a minimum width: 998 gives 1000
  // without being cut.
  EXPECT_EQ(NumberedCopyName("x", 998), "x - 1000");
}

// A second test with rows of the same kinds shows that the deletion is limited to the one GUID.
TEST(FolderPages, DeletingATestRemovesItsActionsValuesAndEvents) {
  WebTestKernel web;
  const std::string doomed = web.AddTest({.name = "doomed", .actions = {{true, 1}, {true, 2}, {false, 1}}});
  const std::string kept = web.AddTest({.name = "kept", .actions = {{true, 1}}});
  for (const std::string& guid : {doomed, kept}) {
    auto record = web.Kernel().Tests().FindLast(guid);
    record->AddDataValue(46000.5, 12.0);
    record->AddDataValue(46000.6, 13.0);
    record->AddStatusEvent(1, 0, 46000.6, "down");
  }
  // The counts are actions, values and events. Checking them before the deletion shows that the
  // rows had reached the tables, so the zeros afterwards mean that they were removed.
  ASSERT_EQ(OwnedRows(web, doomed), "3,2,1");

  const HttpReply reply = Post(web, "/deleteconnection", "GUID=" + Query(doomed) + "&DELETE_CONNECTION=Remove");
  EXPECT_EQ(reply.Header("Location"), "main");
  EXPECT_EQ(OwnedRows(web, doomed), "0,0,0");
  EXPECT_EQ(StoredParent(web, doomed), "<0 rows>");
  EXPECT_EQ(web.Kernel().Tests().FindLast(doomed), nullptr);
  EXPECT_EQ(OwnedRows(web, kept), "1,2,1") << "another test's rows stay";

  // Asking again finds no record: the dispatcher's default answer.
  const HttpReply again = Post(web, "/deleteconnection", "GUID=" + Query(doomed) + "&DELETE_CONNECTION=Remove");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "");
}

TEST(FolderPages, AboutShowsTheProgramVersionAsFourNumbers) {
  WebTestKernel web;
  const HttpReply reply = web.Get("/about");
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_search(reply.body, std::regex("id=\"version\">[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+<")))
      << reply.body;
  EXPECT_NE(reply.body.find("<title>About Orbeline</title>"), std::string::npos);
  EXPECT_NE(reply.body.find("<h1>Orbeline</h1>"), std::string::npos) << "both application names are filled";
  // Its links lead to the service's own help, not to addresses outside.
  EXPECT_NE(reply.body.find("<a href=\"/help/VTP.htm\">"), std::string::npos);
  EXPECT_NE(reply.body.find("<a href=\"/help/tests.htm\">"), std::string::npos);
  EXPECT_EQ(reply.body.find("mailto:"), std::string::npos);
  EXPECT_EQ(reply.body.find("<%"), std::string::npos);

  // A program file without version information: the request fails with the file's name.
  const std::string plain = web.Folder().Path() + "plain.txt";
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // page function opens it.
  std::ofstream(plain) << "no version here";
  // The page function is called directly, not over HTTP, so the test can pass its own program file
  // and catch the exception itself.
  WebRequest request("GET", "/about", {}, {}, {}, &web.Kernel().Sessions());
  WebResponse response;
  try {
    AboutPageFor(web.Context(), request, response, plain);
    // Without this line the test would pass if nothing was thrown.
    ADD_FAILURE() << "the page was built without a version";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot get file version information for " + plain);
  }
}

TEST(FolderPages, RestartAsksTheServiceManagerOnlyWhenItRunsTheService) {
  struct Case {
    const char* what;
    bool withManager;
    int state;
    bool restarts;
  };
  // The state matters only when the kernel is given the manager. In the last case the service is
  // still entered in the fake, but the kernel never gets to see it.
  const Case cases[] = {
      {"run by the service manager", true, 4, true},
      {"installed but stopped (run by hand)", true, 1, false},
      {"no service manager", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the kernel, which gets its address, so it is destroyed after it. A new one
    // for each case also keeps the calls of an earlier case out of this one.
    FakeServiceManager manager;
    manager.AddService("", kServiceKeyName, "Orbeline", c.state);
    WebTestKernel::Options options;
    if (c.withManager) options.serviceManager = &manager;
    WebTestKernel web(options);
    const HttpReply reply = web.Post("/restart");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("<%"), std::string::npos);
    // The page must tell the user which case applies: that the restart is under way, or that it
    // has to be done by hand.
    EXPECT_NE(reply.body.find(c.restarts ? "restarting now" : "Stop it and start it again"), std::string::npos)
        << reply.body;
    const std::string asked = std::string("restart ") + kServiceKeyName;
    // Fetches the recorded calls anew each time, so it can be polled while the request's thread is
    // still at work.
    auto restarted = [&] {
      const auto calls = manager.Calls();
      return std::find(calls.begin(), calls.end(), asked) != calls.end();
    };
    // Polls every 50 ms, at most 600 times, which is 30 seconds, and stops as soon as the call is
    // recorded. The received page alone does not mean that the manager has been asked yet.
    if (c.restarts) {
      // Asked once the page is out, on the request's thread after it sent the answer.
      for (int i = 0; i < 600 && !restarted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(restarted());
    } else {
      EXPECT_FALSE(restarted());
    }
  }
}

}  // namespace
}  // namespace orl::testing
