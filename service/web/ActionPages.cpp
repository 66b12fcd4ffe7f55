/*
 * Serves the pages on which a user lists, edits, tries out, saves and deletes the actions of a
 * test. The editor works on a private copy of an action: the posted form is read into that copy,
 * which is then either run once, shown again or stored. Only a store changes the action the
 * running service uses, or adds a new one to its test. Pages are templates whose tags are replaced
 * one after another, and the order matters where a replacement itself contains tags. Text from
 * users goes in through the escaping calls, fixed markup through the plain ones.
 */
#include "service/web/ActionPages.h"

#include <memory>
#include <optional>

#include "common/TestKind.h"
#include "common/VTConstants.h"
#include "service/actions/Validation.h"
#include "service/actions/WebhookPresets.h"
#include "service/core/ActionFields.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestList.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/ScopedLogOn.h"
#include "service/web/FormNumber.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/PasswordField.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr const char* kEditorMessage =
    "Enter the settings for your action in the fields below. Click the <b>Save Action</b> button to save your "
    "work. Click the <B>Run Action</b> button to see if you have your test configured correctly.";
constexpr const char* kRunSucceeded = "<font size=1 color=\"Green\"><B>Action ran successfully.</b></font>";
constexpr const char* kRunFailed = "<font size=1 color=\"Red\"><B>Action failed.  Please check your settings.</b></font>";
// The tags in these two messages are not filled in here. They become the DETAIL text of a new
// action and show in the editor as they stand, so the user can keep or change them.
constexpr const char* kNewFailureMessage =
    "<%TEST_NAME%> failed at <%TEST_TIME%> after <%REPEAT_COUNT%> failures: <%TEST_ERROR_DETAILS%>";
constexpr const char* kNewSuccessMessage =
    "<%TEST_NAME%> succeeded at <%TEST_TIME%> after <%REPEAT_COUNT%> successes.";

// The types that run under an account.
bool RunsUnderAccount(int type) { return type >= 3 && type <= 6; }

// Both pointers are set together or both are null, so callers test only action before they use
// test.
struct FoundAction {
  std::shared_ptr<TTestAction> action;
  std::shared_ptr<TServerConnection> test;  // the test whose list holds the action
};

// The action with that GUID among the actions of every test; when several match, the last one found.
FoundAction FindAction(PageContext& context, const std::string& guid) {
  FoundAction found;
  if (guid.empty()) return found;
  for (const auto& test : context.Tests().Snapshot())
    for (const auto& action : test->Actions())
      if (action->Read([](const ActionFields& a) { return a.GUID; }) == guid) found = {action, test};
  return found;
}

// The first test of the list with that GUID; null when none.
std::shared_ptr<TServerConnection> FindTest(PageContext& context, const std::string& guid) {
  // An empty GUID is turned away before the search, so a form without a parent test finds none
  // instead of matching a test whose GUID is empty.
  if (guid.empty()) return nullptr;
  const auto all = context.Tests().FindAll(guid);
  return all.empty() ? nullptr : all.front();
}

void AddLine(Html& out, const Html& line) { out += line + "\r\n"; }
void AddLine(Html& out, HtmlLiteral line) { out += Html(line) + "\r\n"; }

// One block of the list: failure (CONDITION true) or success actions.
void AddActionBlock(Html& out, const std::vector<ActionFields>& all, bool failure) {
  // These pointers refer to elements of the caller's vector, so it must not change while the block
  // is built.
  std::vector<const ActionFields*> actions;
  for (const auto& a : all)
    if (a.CONDITION == failure) actions.push_back(&a);
  // The link is written as a tag, not as an address, because this function does not know the test.
  // ActionListPage fills it in after it has inserted the rows.
  const Html linkTag = failure ? Html("<%NEW_FAIL_LINK%>") : Html("<%NEW_SUCCESS_LINK%>");
  const Html image = failure ? Html("images/newfailaction.gif") : Html("images/newsuccessaction.gif");
  const Html after = failure ? Html("failed tests") : Html("successful tests");

  AddLine(out, "<tr>");
  AddLine(out, "<td>&nbsp;</td>");
  AddLine(out, "<td align=\"center\" colspan=2 class=\"testdetailstext\">");
  AddLine(out, "<table class=\"" + (failure ? Html("failaction") : Html("successaction")) +
                   "\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">");
  AddLine(out, "<tr><td class=\"testdetailstitlebig\" colspan=2>&nbsp;" +
                   (failure ? Html("actions on fail") : Html("actions on success")) +
                   (actions.empty() ? Html("</td><td align=\"right\" colspan=2>") : Html("</td><td colspan=2>")) +
                   "<a href=\"" + linkTag + "\"><img src=\"" + image + "\"><a/></td></tr>");
  if (actions.empty()) {
    AddLine(out, "<tr><td class=\"testdetailstext\" colspan=4>&nbsp;" +
                     (failure ? Html("no fail actions listed for this test")
                              : Html("no success actions listed for this test")) +
                     "</td></tr>");
  } else {
    for (const HtmlLiteral line : {HtmlLiteral("<tr>"), HtmlLiteral("<td class=\"testdetailstitle\">"),
                                   HtmlLiteral("&nbsp;"), HtmlLiteral("</td>"),
                                   HtmlLiteral("<td class=\"testdetailstitle\">"), HtmlLiteral("action"),
                                   HtmlLiteral("</td>"), HtmlLiteral("<td><IMG SRC=\"images/1ph.gif\" width=5></td>"),
                                   HtmlLiteral("<td class=\"testdetailstitle\">"), HtmlLiteral("after"),
                                   HtmlLiteral("</td>"), HtmlLiteral("</tr>")})
      AddLine(out, line);
    for (const ActionFields* a : actions) {
      // Encoded twice, from the inside out: first as a value in a URL query, then for the HTML
      // attribute that holds the URL.
      const Html guid = Html::Escape(UrlQueryValue(a->GUID));
      AddLine(out, "<tr>");
      AddLine(out, "<td align=\"right\" class=\"testdetailstitle\">");
      AddLine(out, "<A HREF=\"action?GUID=" + guid + "\">edit</a>&nbsp;|&nbsp;<A HREF=\"deleteaction?GUID=" + guid +
                       "\">delete</a>&nbsp;&nbsp;");
      AddLine(out, "</td>");
      AddLine(out, "<td class=\"testdetailstext\">");
      AddLine(out, Html::Escape(ActionTypeName(a->TYPE)));
      AddLine(out, "</td>");
      AddLine(out, "<td><IMG SRC=\"images/1ph.gif\" width=5></td>");
      AddLine(out, "<td class=\"testdetailstext\">");
      AddLine(out, Html::Number(a->REPEAT_COUNT) + " " + after + "&nbsp;");
      AddLine(out, "</td>");
      AddLine(out, "</tr>");
    }
  }
  // The last literal opens a new row; the two lines after the loop give it its cell and close it.
  for (const HtmlLiteral line :
       {HtmlLiteral("<tr>"), HtmlLiteral("<td colspan=4><IMG SRC=\"images/1ph.gif\" width=1 height=4></td>"),
        HtmlLiteral("</tr>"), HtmlLiteral("</table>"), HtmlLiteral("</td>"), HtmlLiteral("</tr>"), HtmlLiteral("<tr>")})
    AddLine(out, line);
  AddLine(out, failure ? Html("<td colspan=4>&nbsp;</td>") : Html("<td colspan=3 class=\"testdetailstext\">&nbsp;</td>"));
  AddLine(out, "</tr>");
}

// The type options of the editor (codes 0 to 2 and 8); the action's own type is selected, any other type
// selects none.
Html TypeOptions(int type) {
  std::string list;
  for (ActionType offered :
       {ActionType::kSendEmail, ActionType::kNetSend, ActionType::kHttpRequest, ActionType::kWebhook}) {
    const int code = StoredValue(offered);
    if (!list.empty()) list += "\r\n";
    list += std::string(20, ' ') + "<option value=\"" + std::to_string(code) + "\">" + ActionTypeName(code) +
            "</option>";
  }
  const std::string name = ActionTypeName(type);
  if (!name.empty()) {
    // Searching with the angle brackets around the name keeps it from matching part of a longer
    // name. The position found is that of the bracket closing the option's start tag, so the
    // insertion turns value="8"> into value="8" selected>. A type that is not offered is not found
    // and leaves the list unchanged.
    const auto at = list.find(">" + name + "<");
    if (at != std::string::npos) list.insert(at, " selected");
  }
  // Built of the offered types' codes and fixed names only.
  return Html::FromTemplate(list);
}

// The preset list of the webhook fields: each option carries what it fills in (method, URL shape,
// header lines, body template) for the page's script.
Html WebhookPresetOptions() {
  Html out;
  // Each preset field is escaped because it sits inside a quoted attribute, where a bare quote in
  // a body template would end the value early.
  for (const WebhookPreset& p : WebhookPresets())
    out += "<option value=\"" + Html::Escape(p.id) + "\" data-method=\"" + Html::Escape(p.method) +
           "\" data-url=\"" + Html::Escape(p.url) + "\" data-headers=\"" + Html::Escape(p.headers) +
           "\" data-body=\"" + Html::Escape(p.body) + "\">" + Html::Escape(p.name) + "</option>\r\n";
  return out;
}

// What the editor works on: a copy of the kernel's action (or a new action), the action it was copied
// from (null for a new one) and the test that owns it (null when the new action's test is unknown).
struct EditorState {
  // The form is written to work, while stored keeps the values in use until StoreEditedAction
  // copies them over. With stored null, saving takes the path that adds work to a test.
  std::shared_ptr<TTestAction> work;
  std::shared_ptr<TTestAction> stored;
  std::shared_ptr<TServerConnection> owner;
  // The password before this edit, empty for a new action. Reading the form and drawing the
  // password field both need it, so it must come from stored and not from work, which may already
  // hold the posted value.
  std::string StoredPassword() const {
    return stored ? stored->Read([](const ActionFields& a) { return a.PASSWORD; }) : std::string();
  }
};

// The failure line of Run Action with its reason (plain text) below it.
Html RunFailedHtml(const std::string& reason) {
  // The reason can be the text of an exception or of the action runner, so it is escaped. An empty
  // reason leaves only the fixed failure line.
  Html out(kRunFailed);
  if (!reason.empty()) out += "<BR><font size=1 color=\"Red\">" + Html::Escape(reason) + "</font>";
  return out;
}

// Runs the form's action once for its test in this thread; the message for the page.
Html RunFromForm(PageContext& context, EditorState& state, const WebRequest& request) {
  // Starts from the working copy, so fields the form does not carry keep their values. The result
  // goes back into work before anything can fail, and the page then shows what the user typed even
  // when the run is refused. Nothing is stored here.
  ActionFields form = state.work->Get();
  ReadActionForm(request, state.StoredPassword(), form);
  state.work->Update([&form](ActionFields& a) { a = form; });
  TestRunServices* services = context.RunServices();
  if (!services) return RunFailedHtml("No action runner is available.");
  if (!state.owner) return RunFailedHtml("The action belongs to no test.");
  const TSettings settings = context.Settings();
  int result = 1;
  std::string reason;
  try {
    // Declared inside the try block so that the account object lives through RunAction and is
    // destroyed on leaving the block, also by an exception. It is created just for types 3 to 6;
    // type 2, for example, runs without it. An exception from creating it is reported like a
    // failed run.
    std::optional<ScopedLogOn> account;
    if (RunsUnderAccount(form.TYPE))
      account.emplace(services->Accounts(), form.USERNAME, form.PASSWORD, settings.DefaultLogOnAs,
                      settings.DefaultLogOnAsPassword);
    result = services->RunAction(*state.work, *state.owner, settings, reason);
  } catch (const std::exception& e) {
    return RunFailedHtml(e.what());
  } catch (...) {
    return RunFailedHtml("unknown error");
  }
  // Zero is the one result that counts as success; any other value shows the failure line with the
  // reason the runner gave.
  return result == 0 ? Html(kRunSucceeded) : RunFailedHtml(reason);
}

// Draws the editor from state.work, and first runs the action when the Run button was posted. The
// save path also calls this to show the form again with a validation message.
void ShowActionEditor(PageContext& context, EditorState& state, const Html& handedMessage, WebRequest& request,
                      WebResponse& response) {
  auto page = LoadPageTemplate(TemplateFile(context, "action.orl"), response);
  if (!page) return;
  const TSettings settings = context.Settings();
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(settings.ServiceStatus));
  ReplaceTag(*page, "<%MESSAGE%>", kEditorMessage);
  Html message;
  // Must come before the fields are read from state.work below, because the run puts the posted
  // values there. Requiring a POST keeps a link or a reload of a URL from running an action.
  if (request.IsPost() && !request.Param("TEST_ACTION_SETTINGS").empty()) message = RunFromForm(context, state, request);
  // The result of a run comes first, then the message handed in, and a blank if there is neither.
  if (message.Empty()) message = handedMessage.Empty() ? Html("&nbsp;") : handedMessage;
  ReplaceTag(*page, "<%ERROR_MESSAGE%>", message);

  const ActionFields a = state.work->Get();
  ReplaceTag(*page, "<%ACTION_TYPE%>", TypeOptions(a.TYPE));
  ReplaceTagText(*page, "<%GUID%>", a.GUID);
  ReplaceTagText(*page, "<%PARENT_GUID%>", a.PARENT_GUID);
  ReplaceTag(*page, "<%DEFAULT_CHECKED%>", a.USE_DEFAULT ? Html("checked") : Html());
  ReplaceTag(*page, "<%DEFAULT_OTHER%>", a.USE_DEFAULT ? Html() : Html("checked"));
  // TARGET and DETAIL each fill two fields of the page. On the way back ReadActionForm picks one
  // of each pair by the action's type, so the tags and that choice must stay in step.
  ReplaceTagText(*page, "<%DEFAULT_TARGET_OTHER%>", a.TARGET);
  ReplaceTagText(*page, "<%TARGET%>", a.TARGET);
  ReplaceTagText(*page, "<%DETAIL%>", a.DETAIL);
  ReplaceTagText(*page, "<%DETAIL2%>", a.DETAIL);
  ReplaceTag(*page, "<%REPEAT%>", Html::Number(a.REPEAT_COUNT));
  // A link to a new action names the condition it is for; otherwise the action's own condition.
  const std::string type = request.Param("TYPE");
  // With TYPE=SUCCESS the success option is selected whatever CONDITION holds. A value other than
  // SUCCESS or FAIL selects neither, and without TYPE exactly one is selected.
  const bool success = type.empty() ? !a.CONDITION : type == "SUCCESS";
  const bool failure = type.empty() ? a.CONDITION : type == "FAIL";
  ReplaceTag(*page, "<%CONDITION_SUCCESS%>", success ? Html("selected") : Html());
  ReplaceTag(*page, "<%CONDITION_FAILURE%>", failure ? Html("selected") : Html());
  // A webhook keeps its method in USERNAME and its headers (tokens) in PASSWORD: they show in the
  // webhook's own fields, the headers like a password, and never in the account fields.
  const bool webhook = ActionTypeOf(a.TYPE) == ActionType::kWebhook;
  ReplaceTagText(*page, "<%USERNAME%>", webhook ? std::string() : a.USERNAME);
  ReplaceTagText(*page, "<%PASSWORD%>", webhook ? std::string() : PasswordFieldValue(a.PASSWORD, state.StoredPassword()));
  ReplaceTag(*page, "<%WEBHOOK_PRESETS%>", WebhookPresetOptions());
  ReplaceTag(*page, "<%WEBHOOK_METHOD_PUT%>", webhook && a.USERNAME == "PUT" ? Html("selected") : Html());
  ReplaceTagText(*page, "<%WEBHOOK_HEADERS%>",
                 webhook ? PasswordFieldValue(a.PASSWORD, state.StoredPassword()) : std::string());
  FinishPage(request, response, *page);
}

// Checks the form before the action in use is touched. A problem brings the editor back with the
// typed values, since work is updated either way, and nothing is stored.
void SaveActionForm(PageContext& context, EditorState& state, WebRequest& request, WebResponse& response) {
  ActionFields form = state.work->Get();
  ReadActionForm(request, state.StoredPassword(), form);
  const std::optional<ValidationProblem> problem = CheckActionFields(context.Settings(), form);
  state.work->Update([&form](ActionFields& a) { a = form; });
  if (problem) {
    ShowActionEditor(context, state, ProblemHtml(problem->message), request, response);
    return;
  }

  // The redirects use the parent returned here and not the one in the form, because an existing
  // action stays with its own test even if the form names another.
  const std::string parent = StoreEditedAction(context, state.stored, state.work);
  if (!request.Param("SAVE_ACTION_AND_NEW").empty())
    RedirectPage(request, response, "action?PARENT_GUID=" + UrlQueryValue(parent));
  else
    RedirectPage(request, response, "main?selecteditem=" + UrlQueryValue(parent));
}

void SendNotFound(WebResponse& response) {
  response.SetStatus(404);
  response.SetContentType("text/html");
  response.SetContentText(ErrorPageText(response.Reason()));
}

}  // namespace

// Types 2 to 6 have their own target field. Type 2 is included although it does not run under an
// account, and the webhook type, 8, lies outside the range and is handled separately in
// ReadActionForm.
bool ActionTakesTargetField(int type) { return type >= 2 && type <= 6; }

std::string NewActionMessage(bool failure) { return failure ? kNewFailureMessage : kNewSuccessMessage; }

// Returns the GUID of the test to go back to. An existing action is overwritten in place, so
// everyone who shares it sees the change. For a new one, work itself becomes the test's action and
// must not be treated as a private copy afterwards. If no test has the form's parent GUID, nothing
// is saved and that GUID is returned as it came.
std::string StoreEditedAction(PageContext& context, const std::shared_ptr<TTestAction>& stored,
                              const std::shared_ptr<TTestAction>& work) {
  const ActionFields form = work->Get();
  std::string parent = form.PARENT_GUID;
  if (stored) {
    // An action stays with the test that holds it, whatever the form says of its test.
    parent = stored->Update([&form](ActionFields& a) {
      // The old values are copied before the assignment overwrites them, so the identity can be
      // put back. Doing all of it in one Update, return value included, keeps the form's GUIDs
      // from being left in the action between two steps.
      const ActionFields kept = a;
      a = form;
      a.GUID = kept.GUID;
      a.PARENT_GUID = kept.PARENT_GUID;
      return a.PARENT_GUID;
    });
    stored->SaveToDB();
  } else if (const auto test = FindTest(context, form.PARENT_GUID)) {
    // The order matters: the new action is bound to the database by being added to its test, so
    // saving it first would come too early.
    test->AddAction(work);
    work->SaveToDB();
    parent = work->Read([](const ActionFields& a) { return a.PARENT_GUID; });
  }
  return parent;
}

// The rows still contain the tags for the two links to a new action; the caller has to replace
// them after inserting the rows.
Html ActionListRows(const std::vector<ActionFields>& actions) {
  Html out;
  AddActionBlock(out, actions, true);
  AddActionBlock(out, actions, false);
  return out;
}

// Overwrites the fields in a fixed order in which later steps replace earlier ones for certain
// types. The stored password is needed because the page may not show the real one, so the posted
// field has to be compared with it.
void ReadActionForm(const WebRequest& request, const std::string& storedPassword, ActionFields& a) {
  a.GUID = request.Param("GUID");
  a.PARENT_GUID = request.Param("PARENT_GUID");
  a.TYPE = FormNumber(request.Param("ACTION_TYPE"), 0);
  a.USE_DEFAULT = request.Param("USE_DEFAULT").find("True") != std::string::npos;
  // A first value that the type can still replace below. For type 3 with USE_DEFAULT set, TARGET
  // is emptied here and then taken from the TARGET field; for type 0 it stays empty.
  a.TARGET = a.USE_DEFAULT ? std::string() : request.Param("DEFAULT_TARGET_OTHER");
  a.DETAIL = request.Param("DETAIL");
  a.CONDITION = request.Param("CONDITION").find("True") != std::string::npos;
  a.REPEAT_COUNT = FormNumber(request.Param("REPEAT"), 3);
  if (ActionTakesTargetField(a.TYPE)) {
    a.TARGET = request.Param("TARGET");
    if (ActionTypeOf(a.TYPE) == ActionType::kRestartService) a.DETAIL = request.Param("DETAIL2");
  }
  a.USERNAME = request.Param("USERNAME");
  a.PASSWORD = PostedPassword(request.Param("PASSWORD"), storedPassword);
  // Has to follow the account fields above, since a webhook keeps its method and headers in the
  // same two members and must replace what was read there.
  if (ActionTypeOf(a.TYPE) == ActionType::kWebhook) {  // the URL, the method and the headers (WebhookAction.h)
    a.TARGET = request.Param("TARGET");
    a.USERNAME = request.Param("WEBHOOK_METHOD");
    a.PASSWORD = PostedPassword(request.Param("WEBHOOK_HEADERS"), storedPassword);
  }
}

// Lists the actions of one test. When the GUID matches no test, it returns without writing to the
// response.
void ActionListPage(PageContext& context, WebRequest& request, WebResponse& response) {
  const auto test = context.Tests().FindLast(request.Param("GUID"));
  if (!test) return;
  auto page = LoadPageTemplate(TemplateFile(context, "actionlist.orl"), response);
  if (!page) return;
  const TestFields t = test->Get();
  // The fields are copied out first, so both blocks are built from the same values even if an
  // action changes meanwhile.
  std::vector<ActionFields> actions;
  for (const auto& action : test->Actions()) actions.push_back(action->Get());

  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  ReplaceTagText(*page, "<%GUID%>", t.GUID);
  ReplaceTagText(*page, "<%TEST_NAME%>", t.NAME);
  ReplaceTag(*page, "<%ACTION_LIST%>", ActionListRows(actions));
  const Html guid = Html::Escape(UrlQueryValue(t.GUID));
  // These two replacements must come after the action list has been inserted, because the rows
  // bring the link tags with them. Done earlier, they would leave the tags in the finished page.
  ReplaceTag(*page, "<%NEW_SUCCESS_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=SUCCESS");
  ReplaceTag(*page, "<%NEW_FAIL_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=FAIL");
  FinishPage(request, response, *page);
}

void ActionEditor(PageContext& context, WebRequest& request, WebResponse& response) {
  // A browser sends an image button as its click coordinates, with .x and .y added to the name. A
  // click on the tab leaves the editor without saving.
  if (!request.Param("GENERAL_TAB.x").empty()) {
    RedirectPage(request, response, "connection?GUID=" + UrlQueryValue(request.Param("PARENT_GUID")));
    return;
  }
  EditorState state;
  state.work = std::make_shared<TTestAction>();  // bound to the database only when a save adds it to its test
  ActionFields start;
  const std::string guid = request.Param("GUID");
  // A GUID in the request means an existing action and gets a 404 if it is unknown. Without one,
  // the request is for a new action, both when the empty editor opens and when its form is posted.
  if (!guid.empty()) {
    const FoundAction found = FindAction(context, guid);
    if (!found.action) {
      SendNotFound(response);
      return;
    }
    state.stored = found.action;
    state.owner = found.test;
    start = found.action->Get();
  } else {
    // Any TYPE other than SUCCESS, including none, gives the failure message.
    start.DETAIL = request.Param("TYPE") == "SUCCESS" ? kNewSuccessMessage : kNewFailureMessage;
    state.owner = FindTest(context, request.Param("PARENT_GUID"));
  }
  // An action that was found has a GUID and keeps its own parent; just a new one takes its parent
  // from the request.
  if (start.GUID.empty()) start.PARENT_GUID = request.Param("PARENT_GUID");
  state.work->Update([&start](ActionFields& a) { a = start; });

  // Only a POST stores: a link or a reload of such a URL shows the editor.
  if (request.IsPost() && (!request.Param("SAVE_ACTION").empty() || !request.Param("SAVE_ACTION_AND_NEW").empty()))
    SaveActionForm(context, state, request, response);
  else
    ShowActionEditor(context, state, Html(), request, response);
}

// Without a button the request gets the confirmation page. Deleting takes a POST with
// DELETE_ACTION, so opening the delete link removes nothing, while cancelling changes no data and
// is accepted from a GET too. An unknown GUID leaves the response as it was.
void DeleteActionPage(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const FoundAction found = FindAction(context, guid);
  if (!found.action) return;
  if (request.IsPost() && !request.Param("DELETE_ACTION").empty()) {
    // The removal goes through the test that holds the action, which FindAction returned along
    // with it.
    found.test->RemoveAction(guid);
    RedirectPage(request, response, "main");
    return;
  }
  if (!request.Param("CANCEL_DELETE").empty()) {
    RedirectPage(request, response, "main");
    return;
  }
  auto page = LoadPageTemplate(TemplateFile(context, "deleteaction.orl"), response);
  if (!page) return;
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTagText(*page, "<%GUID%>", guid);
  FinishPage(request, response, *page);
}

}  // namespace orl
