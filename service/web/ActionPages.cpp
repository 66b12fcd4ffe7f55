#include "service/web/ActionPages.h"

#include <memory>
#include <optional>

#include "common/TestKind.h"
#include "common/VTConstants.h"
#include "service/actions/Validation.h"
#include "service/core/ActionFields.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/ScopedLogOn.h"
#include "service/web/FormNumber.h"
#include "service/web/HtmlText.h"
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
constexpr const char* kNewFailureMessage =
    "<%TEST_NAME%> failed at <%TEST_TIME%> after <%REPEAT_COUNT%> failures: <%TEST_ERROR_DETAILS%>";
constexpr const char* kNewSuccessMessage =
    "<%TEST_NAME%> succeeded at <%TEST_TIME%> after <%REPEAT_COUNT%> successes.";

// The types whose target is the separate TARGET field, and those that run under an account.
bool TakesTargetField(int type) { return type >= 2 && type <= 6; }
bool RunsUnderAccount(int type) { return type >= 3 && type <= 6; }

struct FoundAction {
  std::shared_ptr<TTestAction> action;
  std::shared_ptr<TServerConnection> test;  // the test whose list holds the action
};

// The action with that GUID among the actions of every test; when several match, the last one found.
FoundAction FindAction(TVTKernel& kernel, const std::string& guid) {
  FoundAction found;
  if (guid.empty()) return found;
  for (const auto& test : kernel.Tests().Snapshot())
    for (const auto& action : test->Actions())
      if (action->Read([](const ActionFields& a) { return a.GUID; }) == guid) found = {action, test};
  return found;
}

// The first test of the list with that GUID; null when none.
std::shared_ptr<TServerConnection> FindTest(TVTKernel& kernel, const std::string& guid) {
  if (guid.empty()) return nullptr;
  const auto all = kernel.Tests().FindAll(guid);
  return all.empty() ? nullptr : all.front();
}

void AddLine(std::string& out, const std::string& line) { out += line + "\r\n"; }

// One block of the list: failure (CONDITION true) or success actions.
void AddActionBlock(std::string& out, const std::vector<ActionFields>& all, bool failure) {
  std::vector<const ActionFields*> actions;
  for (const auto& a : all)
    if (a.CONDITION == failure) actions.push_back(&a);
  const std::string linkTag = failure ? "<%NEW_FAIL_LINK%>" : "<%NEW_SUCCESS_LINK%>";
  const std::string image = failure ? "images/newfailaction.gif" : "images/newsuccessaction.gif";
  const std::string after = failure ? "failed tests" : "successful tests";

  AddLine(out, "<tr>");
  AddLine(out, "<td>&nbsp;</td>");
  AddLine(out, "<td align=\"center\" colspan=2 class=\"testdetailstext\">");
  AddLine(out, std::string("<table class=\"") + (failure ? "failaction" : "successaction") +
                   "\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">");
  AddLine(out, std::string("<tr><td class=\"testdetailstitlebig\" colspan=2>&nbsp;") +
                   (failure ? "actions on fail" : "actions on success") +
                   (actions.empty() ? "</td><td align=\"right\" colspan=2>" : "</td><td colspan=2>") + "<a href=\"" +
                   linkTag + "\"><img src=\"" + image + "\"><a/></td></tr>");
  if (actions.empty()) {
    AddLine(out, std::string("<tr><td class=\"testdetailstext\" colspan=4>&nbsp;") +
                     (failure ? "no fail actions listed for this test" : "no success actions listed for this test") +
                     "</td></tr>");
  } else {
    for (const char* line : {"<tr>", "<td class=\"testdetailstitle\">", "&nbsp;", "</td>",
                             "<td class=\"testdetailstitle\">", "action", "</td>",
                             "<td><IMG SRC=\"images/1ph.gif\" width=5></td>", "<td class=\"testdetailstitle\">", "after",
                             "</td>", "</tr>"})
      AddLine(out, line);
    for (const ActionFields* a : actions) {
      const std::string guid = UrlQueryValue(a->GUID);
      AddLine(out, "<tr>");
      AddLine(out, "<td align=\"right\" class=\"testdetailstitle\">");
      AddLine(out, "<A HREF=\"action?GUID=" + guid + "\">edit</a>&nbsp;|&nbsp;<A HREF=\"deleteaction?GUID=" + guid +
                       "\">delete</a>&nbsp;&nbsp;");
      AddLine(out, "</td>");
      AddLine(out, "<td class=\"testdetailstext\">");
      AddLine(out, HtmlText(ActionTypeName(a->TYPE)));
      AddLine(out, "</td>");
      AddLine(out, "<td><IMG SRC=\"images/1ph.gif\" width=5></td>");
      AddLine(out, "<td class=\"testdetailstext\">");
      AddLine(out, std::to_string(a->REPEAT_COUNT) + " " + after + "&nbsp;");
      AddLine(out, "</td>");
      AddLine(out, "</tr>");
    }
  }
  for (const char* line : {"<tr>", "<td colspan=4><IMG SRC=\"images/1ph.gif\" width=1 height=4></td>", "</tr>",
                           "</table>", "</td>", "</tr>", "<tr>"})
    AddLine(out, line);
  AddLine(out, failure ? "<td colspan=4>&nbsp;</td>" : "<td colspan=3 class=\"testdetailstext\">&nbsp;</td>");
  AddLine(out, "</tr>");
}

// The type options of the editor (codes 0 to 2); the action's own type is selected, any other type
// selects none.
std::string TypeOptions(int type) {
  std::string list;
  for (ActionType offered : {ActionType::kSendEmail, ActionType::kNetSend, ActionType::kHttpRequest}) {
    const int code = StoredValue(offered);
    if (!list.empty()) list += "\r\n";
    list += std::string(20, ' ') + "<option value=\"" + std::to_string(code) + "\">" + ActionTypeName(code) +
            "</option>";
  }
  const std::string name = ActionTypeName(type);
  if (!name.empty()) {
    const auto at = list.find(">" + name + "<");
    if (at != std::string::npos) list.insert(at, " selected");
  }
  return list;
}

// What the editor works on: a copy of the kernel's action (or a new action), the action it was copied
// from (null for a new one) and the test that owns it (null when the new action's test is unknown).
struct EditorState {
  std::shared_ptr<TTestAction> work;
  std::shared_ptr<TTestAction> stored;
  std::shared_ptr<TServerConnection> owner;
  std::string StoredPassword() const {
    return stored ? stored->Read([](const ActionFields& a) { return a.PASSWORD; }) : std::string();
  }
};

// Runs the form's action once for its test in this thread; the message for the page.
std::string RunFromForm(TVTKernel& kernel, EditorState& state, const WebRequest& request) {
  ActionFields form = state.work->Get();
  ReadActionForm(request, state.StoredPassword(), form);
  state.work->Update([&form](ActionFields& a) { a = form; });
  TestRunServices* services = kernel.RunServices();
  if (!services || !state.owner) return kRunFailed;
  const TSettings settings = kernel.Settings();
  int result = 1;
  try {
    std::optional<ScopedLogOn> account;
    if (RunsUnderAccount(form.TYPE))
      account.emplace(services->Accounts(), form.USERNAME, form.PASSWORD, settings.DefaultLogOnAs,
                      settings.DefaultLogOnAsPassword);
    result = services->RunAction(*state.work, *state.owner, settings);
  } catch (...) {
    return kRunFailed;
  }
  return result == 0 ? kRunSucceeded : kRunFailed;
}

void ShowActionEditor(TVTKernel& kernel, EditorState& state, const std::string& handedMessage, WebRequest& request,
                      WebResponse& response) {
  auto page = LoadPageTemplate(TemplateFile(kernel, "action.orl"), response);
  if (!page) return;
  const TSettings settings = kernel.Settings();
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(settings.ServiceStatus));
  ReplaceTag(*page, "<%MESSAGE%>", kEditorMessage);
  std::string message;
  if (!request.Param("TEST_ACTION_SETTINGS").empty()) message = RunFromForm(kernel, state, request);
  if (message.empty()) message = handedMessage.empty() ? std::string("&nbsp;") : handedMessage;
  ReplaceTag(*page, "<%ERROR_MESSAGE%>", message);

  const ActionFields a = state.work->Get();
  ReplaceTag(*page, "<%ACTION_TYPE%>", TypeOptions(a.TYPE));
  ReplaceTagText(*page, "<%GUID%>", a.GUID);
  ReplaceTagText(*page, "<%PARENT_GUID%>", a.PARENT_GUID);
  ReplaceTag(*page, "<%DEFAULT_CHECKED%>", a.USE_DEFAULT ? "checked" : "");
  ReplaceTag(*page, "<%DEFAULT_OTHER%>", a.USE_DEFAULT ? "" : "checked");
  ReplaceTagText(*page, "<%DEFAULT_TARGET_OTHER%>", a.TARGET);
  ReplaceTagText(*page, "<%TARGET%>", a.TARGET);
  ReplaceTagText(*page, "<%DETAIL%>", a.DETAIL);
  ReplaceTagText(*page, "<%DETAIL2%>", a.DETAIL);
  ReplaceTag(*page, "<%REPEAT%>", std::to_string(a.REPEAT_COUNT));
  // A link to a new action names the condition it is for; otherwise the action's own condition.
  const std::string type = request.Param("TYPE");
  const bool success = type.empty() ? !a.CONDITION : type == "SUCCESS";
  const bool failure = type.empty() ? a.CONDITION : type == "FAIL";
  ReplaceTag(*page, "<%CONDITION_SUCCESS%>", success ? "selected" : "");
  ReplaceTag(*page, "<%CONDITION_FAILURE%>", failure ? "selected" : "");
  ReplaceTagText(*page, "<%USERNAME%>", a.USERNAME);
  ReplaceTagText(*page, "<%PASSWORD%>", PasswordFieldValue(a.PASSWORD, state.StoredPassword()));
  FinishPage(request, response, *page);
}

void SaveActionForm(TVTKernel& kernel, EditorState& state, WebRequest& request, WebResponse& response) {
  ActionFields form = state.work->Get();
  ReadActionForm(request, state.StoredPassword(), form);
  const std::string message = ValidateAction(kernel.Settings(), form);
  state.work->Update([&form](ActionFields& a) { a = form; });
  if (!message.empty()) {
    ShowActionEditor(kernel, state, message, request, response);
    return;
  }

  std::string parent = form.PARENT_GUID;
  if (state.stored) {
    // An action stays with the test that holds it, whatever the form says of its test.
    parent = state.stored->Update([&form](ActionFields& a) {
      const ActionFields kept = a;
      a = form;
      a.GUID = kept.GUID;
      a.PARENT_GUID = kept.PARENT_GUID;
      return a.PARENT_GUID;
    });
    state.stored->SaveToDB();
  } else if (const auto test = FindTest(kernel, form.PARENT_GUID)) {
    test->AddAction(state.work);
    state.work->SaveToDB();
    parent = state.work->Read([](const ActionFields& a) { return a.PARENT_GUID; });
  }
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

std::string ActionListRows(const std::vector<ActionFields>& actions) {
  std::string out;
  AddActionBlock(out, actions, true);
  AddActionBlock(out, actions, false);
  return out;
}

void ReadActionForm(const WebRequest& request, const std::string& storedPassword, ActionFields& a) {
  a.GUID = request.Param("GUID");
  a.PARENT_GUID = request.Param("PARENT_GUID");
  a.TYPE = FormNumber(request.Param("ACTION_TYPE"), 0);
  a.USE_DEFAULT = request.Param("USE_DEFAULT").find("True") != std::string::npos;
  a.TARGET = a.USE_DEFAULT ? std::string() : request.Param("DEFAULT_TARGET_OTHER");
  a.DETAIL = request.Param("DETAIL");
  a.CONDITION = request.Param("CONDITION").find("True") != std::string::npos;
  a.REPEAT_COUNT = FormNumber(request.Param("REPEAT"), 3);
  if (TakesTargetField(a.TYPE)) {
    a.TARGET = request.Param("TARGET");
    if (ActionTypeOf(a.TYPE) == ActionType::kRestartService) a.DETAIL = request.Param("DETAIL2");
  }
  a.USERNAME = request.Param("USERNAME");
  a.PASSWORD = PostedPassword(request.Param("PASSWORD"), storedPassword);
}

void ActionListPage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const auto test = kernel.Tests().FindLast(request.Param("GUID"));
  if (!test) return;
  auto page = LoadPageTemplate(TemplateFile(kernel, "actionlist.orl"), response);
  if (!page) return;
  const TestFields t = test->Get();
  std::vector<ActionFields> actions;
  for (const auto& action : test->Actions()) actions.push_back(action->Get());

  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(kernel.Settings().ServiceStatus));
  ReplaceTagText(*page, "<%GUID%>", t.GUID);
  ReplaceTagText(*page, "<%TEST_NAME%>", t.NAME);
  ReplaceTag(*page, "<%ACTION_LIST%>", ActionListRows(actions));
  const std::string guid = UrlQueryValue(t.GUID);
  ReplaceTag(*page, "<%NEW_SUCCESS_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=SUCCESS");
  ReplaceTag(*page, "<%NEW_FAIL_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=FAIL");
  FinishPage(request, response, *page);
}

void ActionEditor(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  if (!request.Param("GENERAL_TAB.x").empty()) {
    RedirectPage(request, response, "connection?GUID=" + UrlQueryValue(request.Param("PARENT_GUID")));
    return;
  }
  EditorState state;
  state.work = std::make_shared<TTestAction>();  // bound to the database only when a save adds it to its test
  ActionFields start;
  const std::string guid = request.Param("GUID");
  if (!guid.empty()) {
    const FoundAction found = FindAction(kernel, guid);
    if (!found.action) {
      SendNotFound(response);
      return;
    }
    state.stored = found.action;
    state.owner = found.test;
    start = found.action->Get();
  } else {
    start.DETAIL = request.Param("TYPE") == "SUCCESS" ? kNewSuccessMessage : kNewFailureMessage;
    state.owner = FindTest(kernel, request.Param("PARENT_GUID"));
  }
  if (start.GUID.empty()) start.PARENT_GUID = request.Param("PARENT_GUID");
  state.work->Update([&start](ActionFields& a) { a = start; });

  if (!request.Param("SAVE_ACTION").empty() || !request.Param("SAVE_ACTION_AND_NEW").empty())
    SaveActionForm(kernel, state, request, response);
  else
    ShowActionEditor(kernel, state, "", request, response);
}

void DeleteActionPage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const FoundAction found = FindAction(kernel, guid);
  if (!found.action) return;
  if (!request.Param("DELETE_ACTION").empty()) {
    found.test->RemoveAction(guid);
    RedirectPage(request, response, "main");
    return;
  }
  if (!request.Param("CANCEL_DELETE").empty()) {
    RedirectPage(request, response, "main");
    return;
  }
  auto page = LoadPageTemplate(TemplateFile(kernel, "deleteaction.orl"), response);
  if (!page) return;
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTagText(*page, "<%GUID%>", guid);
  FinishPage(request, response, *page);
}

}  // namespace orl
