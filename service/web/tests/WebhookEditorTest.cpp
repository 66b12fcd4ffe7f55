// The action editor with a webhook action (type 8): saving and reading back, refusals with their
// message, the preset list, and header lines that never go back to the page once saved.
#include <gtest/gtest.h>

#include <mutex>

#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/web/PasswordField.h"
#include "service/web/tests/PostedForm.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::Encode;
using testing::Form;
using testing::HttpReply;
using testing::Set;
using testing::WebTestKernel;

// The tests search pages for a fragment of this value, so a page that shows only part of the saved
// header still fails them.
constexpr const char* kSecret = "Bearer s3cret-token";

// Hands every action it is asked to run back to the test; runs nothing.
class RecordingRunServices final : public TestRunServices {
 public:
  int RunTest(TServerConnection&, const TSettings&, int) override { return 0; }
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts; }
  // Copies the fields under the lock, so the test can examine what was handed over after the
  // action object is gone. Returning 0 without sending anything keeps the test off the network.
  int RunAction(TTestAction& action, TServerConnection&, const TSettings&, std::string&) override {
    std::lock_guard g(mu);
    ran.push_back(action.Get());
    return 0;
  }
  FakeImpersonation accounts;
  std::mutex mu;
  std::vector<ActionFields> ran;
};

// Each test gets its own kernel and web server, with the recorder above in place of the kernel's
// default one. The tests post the editor's form over HTTP, then compare the reply, the action list
// in memory and the database row.
struct WebhookEditor : ::testing::Test {
  WebhookEditor() : web(Options(services)) {}
  static WebTestKernel::Options Options(RecordingRunServices& services) {
    WebTestKernel::Options options;
    options.runServices = &services;
    return options;
  }
  // Saving and running go to the same address; the button field set in the form, SAVE_ACTION or
  // TEST_ACTION_SETTINGS, tells them apart.
  HttpReply Post(const Form& form) {
    return web.Request("POST", "/action", {}, Encode(form), "application/x-www-form-urlencoded");
  }
  // The editor's form as the page posts it for a webhook failure action.
  static Form WebhookForm(const std::string& parent, const std::string& guid = "") {
    // An empty GUID makes the save create an action, a filled one edits that action. The method
    // and header lines have form fields of their own, but are stored in the action's USERNAME and
    // PASSWORD; the form's fields of those names stay empty here.
    return {{"GUID", guid},
            {"PARENT_GUID", parent},
            {"ACTION_TYPE", "8"},
            {"USE_DEFAULT", "True"},
            {"DEFAULT_TARGET_OTHER", ""},
            {"DETAIL", R"({"text": "<%TEST_NAME%> <%TEST_STATUS%>"})"},
            {"CONDITION", "True"},
            {"REPEAT", "2"},
            {"TARGET", "https://chat.example.test/hooks/abc"},
            {"DETAIL2", ""},
            {"USERNAME", ""},
            {"PASSWORD", ""},
            {"WEBHOOK_METHOD", "PUT"},
            {"WEBHOOK_HEADERS", std::string("Authorization: ") + kSecret}};
  }
  // Loads the row into a new object, so the result shows what reached the database and not what
  // the kernel holds in memory. The GUID has to be set before the load, as it is all that
  // identifies the row.
  ActionFields StoredRow(const std::string& guid) {
    TTestAction row(&web.Kernel().Database());
    row.Update([&](ActionFields& a) { a.GUID = guid; });
    row.LoadFromDB();
    return row.Get();
  }
  std::shared_ptr<TServerConnection> TestOf(const std::string& guid) { return web.Kernel().Tests().FindLast(guid); }

  // Must stay declared before web: members are destroyed in reverse order, and the kernel keeps a
  // pointer to this object until it is gone.
  RecordingRunServices services;
  WebTestKernel web;
};

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(WebhookEditor, SavingStoresTypeEightAndTheEditorReadsItBackWithoutTheHeaders) {
  const std::string test = web.AddTest({.name = "t"});
  Form form = WebhookForm(test);
  Set(form, "SAVE_ACTION", "Save Action");
  const HttpReply saved = Post(form);
  // An accepted save answers with a redirect (302), while a refused one shows the editor again
  // with 200. The body is printed on failure because it holds the refusal message.
  ASSERT_EQ(saved.status, 302) << saved.body;
  ASSERT_EQ(TestOf(test)->Actions().size(), 1u);
  const std::string guid = TestOf(test)->Actions().at(0)->Get().GUID;
  // The same checks run on the kernel's action and on the database row, so a save that updates
  // only one of them fails.
  for (const ActionFields& a : {TestOf(test)->Actions().at(0)->Get(), StoredRow(guid)}) {
    EXPECT_EQ(a.TYPE, 8);
    EXPECT_EQ(a.TARGET, "https://chat.example.test/hooks/abc");
    EXPECT_EQ(a.DETAIL, R"({"text": "<%TEST_NAME%> <%TEST_STATUS%>"})");
    // The posted WEBHOOK_METHOD arrives here, and the header lines in PASSWORD below.
    EXPECT_EQ(a.USERNAME, "PUT");
    EXPECT_EQ(a.PASSWORD, std::string("Authorization: ") + kSecret);
  }

  const std::string page = web.Get("/action?GUID=" + guid).body;
  EXPECT_TRUE(Contains(page, "<option value=\"8\" selected>Webhook (JSON)</option>"));
  EXPECT_TRUE(Contains(page, "name=\"TARGET\" value=\"https://chat.example.test/hooks/abc\""));
  EXPECT_TRUE(Contains(page, "<option value=\"PUT\" selected>PUT</option>"));
  // The match runs from the end of the opening tag to the closing tag, so the text area must hold
  // the placeholder and nothing else.
  EXPECT_TRUE(Contains(page, std::string(">") + kStoredPasswordPlaceholder + "</textarea>"));
  EXPECT_TRUE(Contains(page, "name=\"PASSWORD\" value=\"\"")) << "the account fields stay empty";
  EXPECT_FALSE(Contains(page, "s3cret")) << "saved headers never go back to the page";
  EXPECT_TRUE(Contains(page, "data-method=\"PUT\"")) << "the preset list carries the Matrix preset";
  // The saved message template itself contains <%TEST_NAME%>, so this fails both when a page tag
  // is left unreplaced and when the template text is put into the page unescaped.
  EXPECT_FALSE(Contains(page, "<%"));

  // The placeholder keeps the saved headers, for a run and for a save; other text replaces them.
  Form again = WebhookForm(test, guid);
  // Posts what a browser would send back when the user leaves the header box untouched.
  Set(again, "WEBHOOK_HEADERS", kStoredPasswordPlaceholder);
  Set(again, "TEST_ACTION_SETTINGS", "Run Action");
  const HttpReply run = Post(again);
  ASSERT_EQ(run.status, 200);
  EXPECT_FALSE(Contains(run.body, "s3cret"));
  {
    std::lock_guard g(services.mu);
    ASSERT_EQ(services.ran.size(), 1u);
    // The runner must get the real header lines; had the placeholder been passed on, the webhook
    // would be called with it as its header.
    EXPECT_EQ(services.ran[0].PASSWORD, std::string("Authorization: ") + kSecret);
  }
  // The form is reused, so the run button is emptied before the save button is set.
  Set(again, "TEST_ACTION_SETTINGS", "");
  Set(again, "SAVE_ACTION", "Save Action");
  // Changing the method in the same save shows that the row really was rewritten while the headers
  // were kept.
  Set(again, "WEBHOOK_METHOD", "POST");
  ASSERT_EQ(Post(again).status, 302);
  EXPECT_EQ(StoredRow(guid).PASSWORD, std::string("Authorization: ") + kSecret);
  EXPECT_EQ(StoredRow(guid).USERNAME, "POST");
  Set(again, "WEBHOOK_HEADERS", "X-Gotify-Key: other");
  ASSERT_EQ(Post(again).status, 302);
  EXPECT_EQ(StoredRow(guid).PASSWORD, "X-Gotify-Key: other");
}

// Every case starts from a valid form and spoils one field, so the message can only come from that
// field.
TEST_F(WebhookEditor, ABadUrlTemplateOrHeaderIsRefusedWithItsMessage) {
  const std::string test = web.AddTest({.name = "t"});
  struct Case {
    const char* field;
    std::string value;
    std::string message;
  };
  // In order: a URL without a scheme, a scheme other than http or https, a trailing comma that
  // JSON does not allow, and a header line without a colon. The last message is expected with
  // &quot; because the page escapes its quotes.
  const Case cases[] = {
      {"TARGET", "chat.example.test/hooks", "You must specify a URL (including http:// or https://) with a host for this webhook"},
      {"TARGET", "ftp://chat.example.test/", "You must specify a URL (including http:// or https://) with a host for this webhook"},
      {"DETAIL", R"({"text": "<%TEST_NAME%>",})", "The message template is not valid JSON: "},
      {"WEBHOOK_HEADERS", "s3cret-without-a-name", "Header line 1 must read &quot;Name: value&quot;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Form form = WebhookForm(test);
    Set(form, c.field, c.value);
    Set(form, "SAVE_ACTION", "Save Action");
    const HttpReply reply = Post(form);
    ASSERT_EQ(reply.status, 200);
    // Only the start of the message is compared, with no closing tag, so the JSON case may go on
    // with details of the error.
    EXPECT_TRUE(Contains(reply.body, "<font color=red><b>" + c.message)) << reply.body.substr(0, 3000);
    EXPECT_TRUE(Contains(reply.body, "<option value=\"8\" selected>Webhook (JSON)</option>"));
  }
  // Checked once after the loop: none of the refused forms may have left a row or an action in
  // memory.
  EXPECT_EQ(web.CountRows("ACTION"), 0);
  EXPECT_TRUE(TestOf(test)->Actions().empty());
}

// A refusal renders the page from the posted form, a different path from opening a saved action,
// so the headers could leak here even when the plain editor hides them.
TEST_F(WebhookEditor, ARefusedSaveOfAStoredWebhookDoesNotShowItsHeaders) {
  const std::string test = web.AddTest({.name = "t"});
  Form form = WebhookForm(test);
  Set(form, "SAVE_ACTION", "Save Action");
  ASSERT_EQ(Post(form).status, 302);
  const std::string guid = TestOf(test)->Actions().at(0)->Get().GUID;
  Form again = WebhookForm(test, guid);
  Set(again, "WEBHOOK_HEADERS", kStoredPasswordPlaceholder);
  // The URL is the only bad field; the placeholder is valid because the action already has saved
  // headers.
  Set(again, "TARGET", "not a url");
  Set(again, "SAVE_ACTION", "Save Action");
  const HttpReply reply = Post(again);
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(Contains(reply.body, "with a host for this webhook"));
  EXPECT_FALSE(Contains(reply.body, "s3cret"));
  EXPECT_EQ(StoredRow(guid).TARGET, "https://chat.example.test/hooks/abc") << "nothing stored";
}

}  // namespace
}  // namespace orl
