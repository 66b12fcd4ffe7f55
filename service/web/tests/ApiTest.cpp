// The JSON API against a running kernel: the handler called directly with a right (every resource's
// create, read, update and delete, the editors' checks naming the field, the router's answers), and a
// few requests over HTTP for the wiring and the body limit.
#include "service/web/ApiRouter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/Impersonation.h"
#include "service/core/ActionFields.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestList.h"
#include "service/web/ApiDocument.h"
#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using json = nlohmann::json;
using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

// What the tests look at in a response. The body stays a null JSON value when the response has no
// text, as after a delete, and a header that was not set is compared as an empty string.
struct Answer {
  int status = 0;
  json body;
  std::string allow;
  std::string location;
  std::string contentType;
};

// Calls the API's handler as the dispatcher does, with the body as application/json.
Answer Call(WebTestKernel& web, const std::string& method, const std::string& path, const std::string& body = {},
            ApiRight right = ApiRight::kWrite) {
  WebRequest request(method, path, {});
  // An empty text sets neither a body nor a content type, so such a call differs from one that
  // sends "{}".
  if (!body.empty()) request.SetBody(body, "application/json");
  WebResponse response;
  HandleApiRequest(web.Context(), request, response, right);
  Answer a;
  a.status = response.Status();
  a.allow = response.Header("Allow");
  a.location = response.Header("Location");
  a.contentType = response.ContentType();
  // Text that is not JSON makes parse throw, so each call made here also checks that a non-empty
  // answer is JSON, errors included.
  if (!response.ContentText().empty()) a.body = json::parse(response.ContentText());
  return a;
}

// Takes the body as a JSON value and sends its text. A bare string literal would convert to
// std::string and to json alike and make the call ambiguous, so raw text has to be passed as a
// std::string.
Answer Call(WebTestKernel& web, const std::string& method, const std::string& path, const json& body,
            ApiRight right = ApiRight::kWrite) {
  return Call(web, method, path, body.dump(), right);
}

// The record's row as stored in TEST (read into a fresh record).
TestFields StoredRow(WebTestKernel& web, const std::string& guid) {
  // The new record gets only its GUID, which tells LoadFromDB which row to read. As it is not the
  // kernel's own record, the values come from the table and not from what the kernel holds in
  // memory.
  TServerConnection row(web.Kernel().Database());
  row.Update([&](TestFields& t) { t.GUID = guid; });
  row.LoadFromDB();
  return row.Get();
}

// The smallest body accepted as a TCP test. INTERVAL is left out so that the default shows. Other
// tests copy this and change a member, so a change here reaches most of the cases below.
const json kTcpTest = {{"NAME", "tcp"}, {"COMM_TYPE", 12}, {"ADDRESS", "127.0.0.1"}, {"PORT", 7}};

TEST(ApiTests, CreateReadUpdateDeleteStoreAsTheEditorDoes) {
  WebTestKernel::Options options;
  options.monitoring = false;  // no worker changes the counters meanwhile
  WebTestKernel web(options);
  struct Case {
    const char* title;
    json body;
    int kind;
    int port;  // as stored
  };
  // A kind may come as a number or a word, and the port follows from it: HTTP without a port
  // stores 80, with USE_SSL 443, and a ping stores 0 although the body gives 99.
  const Case cases[] = {
      {"kind as number", kTcpTest, 12, 7},
      {"kind as a word, any letter case", {{"NAME", "web"}, {"COMM_TYPE", "http"}, {"ADDRESS", "http://127.0.0.1/"}}, 4, 80},
      {"kind word with TLS: the default port follows", {{"NAME", "tls"}, {"COMM_TYPE", "HTTP"}, {"USE_SSL", true}, {"ADDRESS", "https://127.0.0.1/"}}, 4, 443},
      {"ping stores no port", {{"NAME", "  ping  "}, {"COMM_TYPE", "Ping"}, {"ADDRESS", "127.0.0.1"}, {"PORT", 99}}, 8, 0},
      {"the service kind by its name", {{"NAME", "sshd"}, {"COMM_TYPE", "Service (systemd)"}, {"SERVICE_NAME", "sshd"}}, 5, 0},
      {"the service kind by its word", {{"NAME", "cron"}, {"COMM_TYPE", "service_systemd"}, {"SERVICE_NAME", "cron"}}, 5, 0},
      {"the service kind by its former name", {{"NAME", "old"}, {"COMM_TYPE", "NT Service Status"}, {"SERVICE_NAME", "cron"}}, 5, 0},
      {"remote desktop by its former name", {{"NAME", "rdp"}, {"COMM_TYPE", "Terminal Services (TCP)"}, {"ADDRESS", "127.0.0.1"}, {"PORT", 3389}}, 20, 3389},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Answer created = Call(web, "POST", "/api/v1/tests", c.body);
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.contentType, "application/json");
    // The server chooses the GUID, so every later request for the record takes it from this
    // answer.
    const std::string guid = created.body["GUID"];
    EXPECT_EQ(created.location, "/api/v1/tests/" + guid);
    EXPECT_EQ(created.body["COMM_TYPE"], c.kind);
    EXPECT_EQ(created.body["ACTIVE"], true);
    EXPECT_FALSE(created.body.contains("PASSWORD"));
    // The row in the table and, further down, the record in the kernel's list are both checked,
    // since a create has to reach both.
    const TestFields row = StoredRow(web, guid);
    EXPECT_EQ(row.COMM_TYPE, c.kind);
    EXPECT_EQ(row.PORT, c.port);
    EXPECT_EQ(row.INTERVAL, 1) << "the editor's default interval";
    EXPECT_EQ(row.NAME, Trim(c.body["NAME"].get<std::string>())) << "texts are trimmed as a save trims them";
    ASSERT_NE(web.Kernel().Tests().FindLast(guid), nullptr);

    const Answer read = Call(web, "GET", "/api/v1/tests/" + guid);
    EXPECT_EQ(read.status, 200);
    // The whole bodies can be compared because monitoring is off and no run changes a counter
    // between the two calls.
    EXPECT_EQ(read.body, created.body);
  }

  const std::string guid = Call(web, "POST", "/api/v1/tests", kTcpTest).body["GUID"];
  const auto record = web.Kernel().Tests().FindLast(guid);
  // The counter is changed on the kernel's live record, past the API. The update below has to
  // start from that record to answer 41; one built from defaults and the two given members would
  // lose it.
  record->Update([](TestFields& t) { t.TOTAL_TESTS = 41; });
  const Answer changed = Call(web, "PUT", "/api/v1/tests/" + guid, json{{"NAME", "renamed"}, {"INTERVAL", 5}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body["NAME"], "renamed");
  EXPECT_EQ(changed.body["ADDRESS"], "127.0.0.1") << "members not given stay";
  EXPECT_EQ(changed.body["TOTAL_TESTS"], 41) << "counters stay, as on the editor's save";
  EXPECT_EQ(StoredRow(web, guid).INTERVAL, 5);

  // A record read from the API may be sent back whole.
  json whole = Call(web, "GET", "/api/v1/tests/" + guid).body;
  // The body still holds members a client may not change, such as TOTAL_TESTS. They are accepted
  // because their values are the current ones; a changed STATUS is refused in the next test.
  whole["ADDRESS"] = "127.0.0.2";
  EXPECT_EQ(Call(web, "PUT", "/api/v1/tests/" + guid, whole).status, 200);
  EXPECT_EQ(StoredRow(web, guid).ADDRESS, "127.0.0.2");

  // The records made by the loop above are still there, so the list is counted before the delete
  // and has to be exactly one shorter after it.
  const std::size_t before = Call(web, "GET", "/api/v1/tests").body.size();
  EXPECT_EQ(Call(web, "PUT", "/api/v1/tests/" + guid, json{{"ACTIVE", false}}).status, 200);
  // This is the pointer fetched before the updates. Seeing the change through it shows that an
  // update alters the live record in place and does not put a new one in the list.
  EXPECT_FALSE(record->Get().ACTIVE);
  EXPECT_FALSE(StoredRow(web, guid).ACTIVE);
  // A delete answers 204 without a body. Afterwards the record has to be gone from the kernel's
  // list, from its own path and from the list the API gives.
  EXPECT_EQ(Call(web, "DELETE", "/api/v1/tests/" + guid).status, 204);
  EXPECT_EQ(web.Kernel().Tests().FindLast(guid), nullptr);
  EXPECT_EQ(Call(web, "GET", "/api/v1/tests/" + guid).status, 404);
  EXPECT_EQ(Call(web, "GET", "/api/v1/tests").body.size(), before - 1);
}

TEST(ApiTests, RefusedBodiesNameTheFieldWithTheEditorsMessages) {
  WebTestKernel web;
  // The folder and the second test are here to be named as a wrong parent and a wrong
  // intermediate. They are also the only two records that may exist when the cases are done.
  const std::string folder = web.AddTest({.name = "f", .commType = -1});
  const std::string other = web.AddTest({.name = "other", .commType = 12});
  struct Case {
    const char* title;
    std::string body;
    int status;
    std::string field;
    std::string message;  // "" when only the field matters
  };
  // Starts from the valid body and overwrites or adds only the given members, so the changed
  // member is the only thing to refuse. With PORT as "7", for example, the name, kind and address
  // stay valid and the answer has to name PORT.
  auto with = [](json change) {
    json body = kTcpTest;
    body.update(change);
    return body.dump();
  };
  // A body that cannot be read as a JSON object is 400 and names no field; one that can be read
  // but holds a bad member is 422 and names it. 4294967296 is 2 to the 32nd, too large for a
  // 32-bit int, and must be refused, not cut down to 0.
  const Case cases[] = {
      {"not JSON", "{\"NAME\": ", 400, "", "The body is not valid JSON"},
      {"not an object", "[1, 2]", 400, "", "The body must be a JSON object"},
      {"unknown field", with({{"COLOUR", "red"}}), 422, "COLOUR", "Unknown field COLOUR"},
      {"read-only field changed", with({{"STATUS", 2}}), 422, "STATUS", "STATUS is read-only"},
      {"string expected", with({{"NAME", 5}}), 422, "NAME", "NAME must be a string"},
      {"number expected", with({{"PORT", "7"}}), 422, "PORT", "PORT must be a whole number"},
      {"fraction", with({{"PORT", 7.5}}), 422, "PORT", "PORT must be a whole number"},
      {"beyond an int", with({{"INTERVAL", 4294967296LL}}), 422, "INTERVAL", "INTERVAL is out of range"},
      {"boolean expected", with({{"USE_SSL", 1}}), 422, "USE_SSL", "USE_SSL must be true or false"},
      {"null", with({{"ADDRESS", nullptr}}), 422, "ADDRESS", "ADDRESS must be a string"},
      {"unknown kind word", with({{"COMM_TYPE", "gopher"}}), 422, "COMM_TYPE", ""},
      {"kind out of range", with({{"COMM_TYPE", 21}}), 422, "COMM_TYPE", ""},
      {"folder is no kind", with({{"COMM_TYPE", -1}}), 422, "COMM_TYPE", ""},
      {"empty name", with({{"NAME", "   "}}), 422, "NAME", "You must specify a name for your test"},
      {"no address", with({{"ADDRESS", ""}}), 422, "ADDRESS", "You must specify an address for this test"},
      {"no port", with({{"PORT", 0}}), 422, "PORT", "You must specify a port for this test"},
      {"no interval", with({{"INTERVAL", 0}}), 422, "INTERVAL", "You must specify a test interval of at least 15 seconds"},
      {"HTTP without URL", with({{"COMM_TYPE", "HTTP"}, {"ADDRESS", "127.0.0.1"}}), 422, "ADDRESS",
       "You must specify a URL (including HTTP:// or HTTPS://) for this test"},
      {"HTTP content check without text", with({{"COMM_TYPE", 4}, {"ADDRESS", "http://x/"}, {"FAILCON", 1}}), 422,
       "FAILCON_TEXT_VALUE", "You must specify a fail value for this test"},
      {"fail condition of another kind", with({{"FAILCON", 9}}), 422, "FAILCON", ""},
      {"parent is no folder", with({{"PARENT_GUID", other}}), 422, "PARENT_GUID", ""},
      {"intermediate is a folder", with({{"DEPENDANT_GUID", folder}}), 422, "DEPENDANT_GUID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Answer a = Call(web, "POST", "/api/v1/tests", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    // value() gives "" when the answer has no such member, which is how the cases without a field
    // are compared.
    EXPECT_EQ(a.body.value("field", ""), c.field);
    if (!c.message.empty()) EXPECT_EQ(a.body.value("message", ""), c.message);
  }
  // All cases share one kernel, so a single refused body that was stored after all would raise one
  // of these counts.
  EXPECT_EQ(web.Kernel().Tests().Size(), 2u) << "nothing refused is stored";
  EXPECT_EQ(web.CountRows("TEST"), 2);

  // An update is refused alike and leaves the record as it was.
  const Answer a = Call(web, "PUT", "/api/v1/tests/" + other, json{{"NAME", ""}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["field"], "NAME");
  EXPECT_EQ(StoredRow(web, other).NAME, "other");
  // An empty object is well-formed, so it is not a 400: every member takes its default, and the
  // record made of the defaults fails the editor's check.
  EXPECT_EQ(Call(web, "POST", "/api/v1/tests", std::string("{}"), ApiRight::kWrite).status, 422)
      << "a disk space test without fail value";
}

TEST(ApiRouter, AnswersUnknownPathsMethodsAndReadOnlyRights) {
  WebTestKernel web;
  // Tests and folders lie in the same list of the kernel, so both are needed to show that each
  // path serves only its own sort.
  const std::string test = web.AddTest({.name = "t", .commType = 12});
  const std::string folder = web.AddTest({.name = "f", .commType = -1});
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string allow;
  };
  // A path that exists but not for this method is 405 and lists the methods it has in Allow; an
  // unknown path or record is 404 without that header. A folder's GUID under /tests counts as
  // unknown, and so does a test's under /folders.
  const Case cases[] = {
      {"GET", "/api/v1/nothing", 404, ""},
      {"GET", "/api/v1/", 404, ""},
      {"GET", "/api/v1/tests/" + test + "/run", 405, "POST"},
      {"PATCH", "/api/v1/tests", 405, "GET, HEAD, POST"},
      {"POST", "/api/v1/tests/" + test, 405, "GET, HEAD, PUT, DELETE"},
      {"GET", "/api/v1/tests/{00000000-0000-0000-0000-000000000000}", 404, ""},
      {"GET", "/api/v1/tests/" + folder, 404, ""},
      {"GET", "/api/v1/folders/" + test, 404, ""},
      {"GET", "/api/v1/tests/" + test + "/actions/{00000000-0000-0000-0000-000000000000}", 404, ""},
      {"HEAD", "/api/v1/status", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Answer a = Call(web, c.method, c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.allow, c.allow);
    EXPECT_EQ(a.contentType, "application/json");
  }

  // Every writing endpoint refuses a read-only right before it looks at anything; reading ones answer.
  for (const ApiEndpoint& e : ApiEndpoints()) {
    // Going through the endpoint table means that an endpoint added there is checked here without
    // a new case.
    std::string path = "/api/v1" + e.path;
    const bool folderPath = path.rfind("/api/v1/folders/", 0) == 0;
    // The placeholder "{guid}" is 6 characters long and "{actionGuid}" 12, the lengths replaced
    // here. The record put in is of the sort the path expects, so reading endpoints find it.
    if (const auto at = path.find("{guid}"); at != std::string::npos) path.replace(at, 6, folderPath ? folder : test);
    // No action has this GUID. A writing endpoint that looked for the action first would answer
    // 404, so the 403 below shows that the right is checked earlier.
    if (const auto at = path.find("{actionGuid}"); at != std::string::npos) path.replace(at, 12, "{X}");
    SCOPED_TRACE(e.method + " " + path);
    // The body is a valid test, so a create or an update would succeed if the right were not
    // looked at.
    const Answer a = Call(web, e.method, path, kTcpTest, ApiRight::kRead);
    if (e.writes) {
      EXPECT_EQ(a.status, 403);
    } else {
      // Reading an action that does not exist gives 404 here, so only the refusal itself is ruled
      // out.
      EXPECT_NE(a.status, 403);
    }
  }
  // Nothing was added or deleted, and the test is still called "t" and not "tcp", the name in the
  // body that was sent to its path.
  EXPECT_EQ(web.Kernel().Tests().Size(), 2u);
  EXPECT_EQ(Call(web, "GET", "/api/v1/tests/" + test).body["NAME"], "t");
}

TEST(ApiFolders, CreateRenameDeleteAsTheFolderPagesDo) {
  WebTestKernel web;
  // Sends "{}" and not an empty body. With no name given, the folder gets the default one.
  const Answer made = Call(web, "POST", "/api/v1/folders", json::object());
  ASSERT_EQ(made.status, 201);
  EXPECT_EQ(made.body["NAME"], "New Folder");
  const std::string guid = made.body["GUID"];
  // A folder is a row of the same table as the tests, told apart by the kind -1.
  EXPECT_EQ(StoredRow(web, guid).COMM_TYPE, -1);

  // A test inside the folder, to see later what deleting the folder does to it.
  json inside = kTcpTest;
  inside["PARENT_GUID"] = guid;
  const std::string test = Call(web, "POST", "/api/v1/tests", inside).body["GUID"];
  EXPECT_EQ(StoredRow(web, test).PARENT_GUID, guid);

  const Answer renamed = Call(web, "PUT", "/api/v1/folders/" + guid, json{{"NAME", "servers"}});
  EXPECT_EQ(renamed.status, 200);
  // The comparison is exact: a folder shows these two members and none of the other columns its
  // row has.
  EXPECT_EQ(renamed.body, (json{{"GUID", guid}, {"NAME", "servers"}}));
  EXPECT_EQ(StoredRow(web, guid).NAME, "servers");
  EXPECT_EQ(Call(web, "GET", "/api/v1/folders").body, json::array({renamed.body}));
  // COMM_TYPE is a member of tests only, so a folder body that holds it is refused and cannot turn
  // the folder into a test.
  EXPECT_EQ(Call(web, "PUT", "/api/v1/folders/" + guid, json{{"COMM_TYPE", 3}}).body["field"], "COMM_TYPE");
  EXPECT_EQ(Call(web, "PUT", "/api/v1/folders/" + guid, json{{"NAME", false}}).status, 422);

  // The folder's tests stay, at the top level.
  EXPECT_EQ(Call(web, "DELETE", "/api/v1/folders/" + guid).status, 204);
  EXPECT_EQ(Call(web, "GET", "/api/v1/folders/" + guid).status, 404);
  // An empty parent means the top level. The stored row and the API's answer are both checked,
  // since a parent cleared in only one of them would leave the two in disagreement.
  EXPECT_EQ(StoredRow(web, test).PARENT_GUID, "");
  EXPECT_EQ(Call(web, "GET", "/api/v1/tests/" + test).body["PARENT_GUID"], "");
}

TEST(ApiActions, CreateReadUpdateDeleteAsTheActionEditorDoes) {
  WebTestKernel web;
  const std::string test = web.AddTest({.name = "t", .commType = 12});
  const std::string base = "/api/v1/tests/" + test + "/actions";
  struct Case {
    const char* title;
    json body;
    int status;
    std::string field;
  };
  // These have to run before the default recipient is set further down. The first case leaves out
  // USE_DEFAULT, which then counts as true, so with no default in the settings the answer blames
  // USE_DEFAULT; with it false, the missing TARGET is blamed.
  const Case refused[] = {
      {"no default recipient in the settings", {{"TYPE", "send email"}}, 422, "USE_DEFAULT"},
      {"no recipient", {{"TYPE", 0}, {"USE_DEFAULT", false}}, 422, "TARGET"},
      {"HTTP request without URL", {{"TYPE", "Send HTTP Request"}, {"TARGET", "ftp://x"}}, 422, "TARGET"},
      {"repeat count", {{"TYPE", 2}, {"TARGET", "http://127.0.0.1/"}, {"REPEAT_COUNT", 0}}, 422, "REPEAT_COUNT"},
      {"unknown type", {{"TYPE", "carrier pigeon"}}, 422, "TYPE"},
      // Both the message's name and its former one name the type: the recipient is what is missing.
      {"message by its name, no recipient", {{"TYPE", "Message to logged-in users"}, {"USE_DEFAULT", false}}, 422, "TARGET"},
      {"message by its former name, no recipient", {{"TYPE", "Send NET SEND"}, {"USE_DEFAULT", false}}, 422, "TARGET"},
      {"read-only parent", {{"PARENT_GUID", "{X}"}}, 422, "PARENT_GUID"},
      {"unknown field", {{"RECIPIENT", "a@b"}}, 422, "RECIPIENT"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.title);
    const Answer a = Call(web, "POST", base, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.body.value("field", ""), c.field);
  }
  // The test in the path does not exist, so the answer is 404 and no action is left without a
  // parent.
  EXPECT_EQ(Call(web, "POST", "/api/v1/tests/{X}/actions", json{{"TYPE", 2}}).status, 404);
  EXPECT_EQ(web.CountRows("ACTION"), 0);

  // From here on a default recipient exists, so an action that does not name its own can be
  // stored.
  web.Context().ChangeSettings([](TSettings& s) { s.DefaultEmail = "ops@example.com"; });
  // USE_DEFAULT is left out and counts as true, so the given recipient is dropped and not kept
  // beside the default. The type is matched in any letter case.
  const Answer made = Call(web, "POST", base, json{{"TYPE", "SEND EMAIL"}, {"TARGET", "ignored@x"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string action = made.body["GUID"];
  EXPECT_EQ(made.body["PARENT_GUID"], test);
  EXPECT_EQ(made.body["TARGET"], "") << "the default recipient leaves the recipient field empty";
  EXPECT_EQ(made.body["REPEAT_COUNT"], 3);
  EXPECT_EQ(made.body["CONDITION"], true);
  // The default text follows CONDITION: true, the default, gives the failure text, and the action
  // created next with false gets the success text.
  EXPECT_EQ(made.body["DETAIL"], "<%TEST_NAME%> failed at <%TEST_TIME%> after <%REPEAT_COUNT%> failures: <%TEST_ERROR_DETAILS%>");
  EXPECT_EQ(made.location, base + "/" + action);
  EXPECT_EQ(web.CountRows("ACTION"), 1);
  // The action has to be attached to the live test as well as stored, since the row alone would
  // not show up in the test's own list.
  EXPECT_EQ(web.Kernel().Tests().FindLast(test)->Actions().size(), 1u);

  const Answer success = Call(web, "POST", base, json{{"TYPE", 2}, {"TARGET", "http://127.0.0.1/"}, {"CONDITION", false}});
  ASSERT_EQ(success.status, 201);
  EXPECT_EQ(success.body["DETAIL"], "<%TEST_NAME%> succeeded at <%TEST_TIME%> after <%REPEAT_COUNT%> successes.");

  // Turning USE_DEFAULT off is what lets the new TARGET stay. The password is accepted but does
  // not come back in the answer.
  const Answer changed = Call(web, "PUT", base + "/" + action, json{{"USE_DEFAULT", false}, {"TARGET", "me@example.com"}, {"REPEAT_COUNT", 1}, {"PASSWORD", "s3cret"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body["TARGET"], "me@example.com");
  EXPECT_FALSE(changed.body.contains("PASSWORD"));
  EXPECT_EQ(Call(web, "GET", base + "/" + action).body, changed.body);
  EXPECT_EQ(Call(web, "GET", base).body.size(), 2u);
  // The refused update must leave the action alone, so the count is still the 1 set by the update
  // before.
  EXPECT_EQ(Call(web, "PUT", base + "/" + action, json{{"REPEAT_COUNT", -1}}).body["field"], "REPEAT_COUNT");
  EXPECT_EQ(Call(web, "GET", base + "/" + action).body["REPEAT_COUNT"], 1);

  EXPECT_EQ(Call(web, "DELETE", base + "/" + action).status, 204);
  EXPECT_EQ(Call(web, "GET", base + "/" + action).status, 404);
  // The action left over is the one for successes; deleting its neighbour did not touch it.
  EXPECT_EQ(web.CountRows("ACTION"), 1);
}

// Runs fail with a detail text, or throw.
class FailingRuns final : public TestRunServices {
 public:
  // Can be switched while a kernel is using the object, so one kernel serves both the failing run
  // and the throwing one.
  bool throws = false;
  int RunTest(TServerConnection& test, const TSettings&, int) override {
    if (throws) throw std::runtime_error("no runner");
    // The text goes into the record the caller passes in. If that were the kernel's live record,
    // the test below would find the text there.
    test.Update([](TestFields& t) { t.LAST_ERROR = "Fail - connection refused"; });
    return 1;
  }
  // Does nothing, so a failing run has no further effect to account for.
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts_; }

 private:
  // Switches no account. Accounts() hands out a reference to this member, which lives as long as
  // the services object does.
  class NoAccounts final : public Impersonation {
   public:
    void LogOnAs(const std::string&, const std::string&) override {}
    void RevertLogOn() override {}
  } accounts_;
};

TEST(ApiTests, RunGivesTheOutcomeAndStoresNothing) {
  {
    // Uses the run services WebTestKernel brings by itself, with which the run passes. The block
    // ends this kernel before the second one starts.
    WebTestKernel web;
    const std::string guid = web.AddTest({.name = "t", .commType = 12});
    const Answer a = Call(web, "POST", "/api/v1/tests/" + guid + "/run");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["passed"], true);
    EXPECT_EQ(a.body["failConditionMet"], false);
    EXPECT_EQ(a.body["detail"], "") << "\"none.\" is no detail";
    EXPECT_GE(a.body["tookMs"].get<long long>(), 0);
    // Members sent with a run are checked like those of an update, so a bad one is refused by name
    // before anything runs.
    EXPECT_EQ(Call(web, "POST", "/api/v1/tests/" + guid + "/run", json{{"PORT", "x"}}).body["field"], "PORT");
  }
  // Declared before the kernel, which keeps a pointer to it: locals are destroyed in reverse
  // order, so the services outlive their user.
  FailingRuns runs;
  WebTestKernel::Options options;
  options.runServices = &runs;
  options.monitoring = false;
  WebTestKernel web(options);
  const std::string guid = web.AddTest({.name = "t", .commType = 12});
  // The address in the body applies to this run only. The checks below look for it in the stored
  // row, and for the error text in the live record, and must find neither.
  const Answer a = Call(web, "POST", "/api/v1/tests/" + guid + "/run", json{{"ADDRESS", "127.0.0.9"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["passed"], false);
  EXPECT_EQ(a.body["failConditionMet"], true);
  EXPECT_EQ(a.body["detail"], "Fail - connection refused");
  EXPECT_NE(StoredRow(web, guid).ADDRESS, "127.0.0.9") << "a run changes nothing stored";
  EXPECT_NE(web.Kernel().Tests().FindLast(guid)->Get().LAST_ERROR, "Fail - connection refused");
  // An exception from the runner has to come back as a 500 answer and must not escape from the
  // handler.
  runs.throws = true;
  EXPECT_EQ(Call(web, "POST", "/api/v1/tests/" + guid + "/run").status, 500);
}

TEST(ApiTests, StatusListsEveryTestWithItsState) {
  WebTestKernel::Options options;
  options.monitoring = false;
  WebTestKernel web(options);
  // The folder is added only to be left out: four records are made and three are listed.
  web.AddTest({.name = "folder", .commType = -1});
  const std::string up = web.AddTest({.name = "up", .commType = 12});
  const std::string down = web.AddTest({.name = "down", .status = 2, .commType = 12});
  const std::string off = web.AddTest({.name = "off", .active = false, .commType = 12});
  // The error is put into the record together with its search link, as a page shows it. The API
  // has to give back just the text, with the "&" as a plain character.
  web.Kernel().Tests().FindLast(down)->Update([](TestFields& t) { t.LAST_ERROR = ErrorWithSearchLink("Fail - refused & gone"); });
  const Answer a = Call(web, "GET", "/api/v1/status");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["monitoring"], false);
  ASSERT_EQ(a.body["tests"].size(), 3u) << "folders are left out";
  const json& tests = a.body["tests"];
  // The tests come in the order they were added, which is what lets the checks below go by index.
  EXPECT_EQ(tests[0]["GUID"], up);
  EXPECT_EQ(tests[0]["STATE"], 0);
  EXPECT_EQ(tests[0]["STATE_NAME"], "Available");
  EXPECT_EQ(tests[1]["STATE"], 2);
  EXPECT_EQ(tests[1]["STATE_NAME"], "Unavailable");
  EXPECT_EQ(tests[1]["LAST_ERROR"], "Fail - refused & gone") << "plain text";
  EXPECT_EQ(tests[2]["GUID"], off);
  // A test that is not active is still listed, under a state name of its own.
  EXPECT_EQ(tests[2]["STATE_NAME"], "Not Monitoring");
}

TEST(ApiDocument, ListsEveryEndpointAndRefusesUnknownMembers) {
  const json doc = BuildOpenApiDocument();
  EXPECT_EQ(doc["openapi"], "3.1.0");
  for (const ApiEndpoint& e : ApiEndpoints()) {
    std::string method = e.method;
    // OpenAPI names the operations of a path in lower case, while the endpoint table has them in
    // upper case.
    for (char& c : method) c = static_cast<char>(std::tolower(c));
    SCOPED_TRACE(method + " " + e.path);
    // The document is const, and the const operator[] of the JSON library must not be given a
    // missing key, so a path that is not there has to end the test before the next line.
    ASSERT_TRUE(doc["paths"].contains(e.path));
    const json& op = doc["paths"][e.path][method];
    EXPECT_TRUE(op["responses"].contains(std::to_string(e.status)));
    // Only endpoints that take a body have a schema to check. The closed schema and the 422 answer
    // belong together: the handler refuses unknown members, and the document has to say so.
    if (!e.requestSchema.empty()) {
      EXPECT_EQ(doc["components"]["schemas"][e.requestSchema]["additionalProperties"], false);
      EXPECT_TRUE(op["responses"].contains("422"));
    }
  }
  const json& kind = doc["components"]["schemas"]["TestInput"]["properties"]["COMM_TYPE"];
  EXPECT_NE(kind["description"].get<std::string>().find("4 = HTTP"), std::string::npos) << "the words are documented";
  EXPECT_TRUE(doc["components"]["securitySchemes"].contains("bearerToken"));
  EXPECT_TRUE(doc["components"]["securitySchemes"].contains("basic"));
  // Matches the handler, which leaves the password out of the answers it gives.
  EXPECT_FALSE(doc["components"]["schemas"]["Test"]["properties"].contains("PASSWORD"));
}

TEST(ApiOverHttp, IsRoutedAndRefusesBodiesOverOneMebibyte) {
  WebTestKernel web;
  const HttpReply list = web.Get("/api/v1/tests");
  EXPECT_EQ(list.status, 200);
  // Compares only the start of the header, so a parameter such as a charset may follow the type.
  EXPECT_EQ(list.Header("Content-Type").rfind("application/json", 0), 0u);
  // With no tests the answer is an empty array, not null, so a client can loop over it without a
  // special case.
  EXPECT_EQ(json::parse(list.body), json::array());

  const HttpReply made = web.Request("POST", "/api/v1/tests", {}, kTcpTest.dump(), "application/json");
  EXPECT_EQ(made.status, 201) << made.body;
  const std::string guid = json::parse(made.body)["GUID"];
  EXPECT_NE(web.Get("/main").body.find("tcp"), std::string::npos) << "visible on the main page";
  // Braces of the GUID %-encoded, as clients send them.
  std::string encoded = guid;
  encoded.replace(0, 1, "%7B");
  // The position is worked out after the first replacement, which made the string two characters
  // longer: a GUID of 38 characters with its braces is 40 by now, and the closing brace is at
  // index 39.
  encoded.replace(encoded.size() - 1, 1, "%7D");
  EXPECT_EQ(web.Get("/api/v1/tests/" + encoded).status, 200);

  json big = kTcpTest;
  // The name alone is one byte over the limit, so the body is too large whatever the other members
  // add.
  big["NAME"] = std::string(WebRequest::kMaxBodyBytes + 1, 'x');
  const HttpReply refused = web.Request("POST", "/api/v1/tests", {}, big.dump(), "application/json");
  EXPECT_EQ(refused.status, 413);
  // Only the test created above exists; the oversized one was not stored.
  EXPECT_EQ(web.Kernel().Tests().Size(), 1u);
  // The body is the one accepted earlier and only the declared type differs, so the 415 comes from
  // the Content-Type and not from the text.
  const HttpReply wrongType = web.Request("POST", "/api/v1/tests", {}, kTcpTest.dump(), "text/plain");
  EXPECT_EQ(wrongType.status, 415);
}

}  // namespace
}  // namespace orl
