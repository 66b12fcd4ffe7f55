#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/web/Html.h"

// The action pages of one test: the list ("/actionlist", template "actionlist.orl"), the editor
// ("/action", "action.orl") that creates or edits an action, runs it once ("Run Action") and saves
// it, and the delete confirmation ("/deleteaction", "deleteaction.orl").
//
// The editor never changes the kernel's action while it shows, runs or refuses a form: it works on a
// copy (an action outside every test, never stored), so a worker never runs the form's values and a
// run or a refused save leaves the stored and the in-memory action as they were. Only an accepted save
// writes the form into the kernel's action (or adds the new one to its test) and stores it. Stored
// passwords never go to the browser (PasswordField.h). Every function runs on its request's thread.
namespace orl {

class PageContext;
class TTestAction;
class WebRequest;
class WebResponse;
struct ActionFields;

// Route "/actionlist": the actions of the test named by "GUID", failure actions first, with links to
// edit, delete and add. A GUID that names no test builds no page (an empty answer).
void ActionListPage(PageContext& context, WebRequest& request, WebResponse& response);

// Route "/action": "GENERAL_TAB.x" goes back to the test editor; "SAVE_ACTION" / "SAVE_ACTION_AND_NEW"
// save the form; otherwise the editor is shown for the action named by "GUID" (404 when it names none)
// or for a new action of the test "PARENT_GUID" ("TYPE" FAIL or SUCCESS picks its message and its
// preselected condition), and "TEST_ACTION_SETTINGS" runs the form's action once first.
void ActionEditor(PageContext& context, WebRequest& request, WebResponse& response);

// Route "/deleteaction": with "DELETE_ACTION" the action named by "GUID" is removed from its test and
// from table ACTION, with "CANCEL_DELETE" nothing happens; both go to the main page. Otherwise the
// confirmation page. A GUID that names no action builds no page (an empty answer).
void DeleteActionPage(PageContext& context, WebRequest& request, WebResponse& response);

// Reads the editor's form into action (the same for Run Action and a save): type, default recipient,
// target, message, condition, repeat count (3 when not a number), and for types 2 to 6 the target
// field, for type 5 the service name; for a webhook (8) the target field, the method
// (WEBHOOK_METHOD, kept in USERNAME) and the header lines (WEBHOOK_HEADERS, kept in PASSWORD). storedPassword
// is what a posted placeholder stands for.
void ReadActionForm(const WebRequest& request, const std::string& storedPassword, ActionFields& action);

// Whether the editor reads the action type's target from its separate target field (types 2 to 6);
// the others take the recipient field, empty while the default recipient is used.
bool ActionTakesTargetField(int type);

// The message a new action starts with: the failure or the success text with its tags.
std::string NewActionMessage(bool failure);

// Stores an accepted action as the editor's save does: the fields of work into stored (which keeps its
// GUID and test), or, when stored is null, work as a new action (a new GUID) of the first test whose
// GUID is work's PARENT_GUID (nothing is stored when there is none). Returns the GUID of the test that
// holds the action. Request threads.
std::string StoreEditedAction(PageContext& context, const std::shared_ptr<TTestAction>& stored,
                              const std::shared_ptr<TTestAction>& work);

// The lines of the generated action rows of the list page (each ended by CR LF) for a test's actions
// in list order: the failure block, then the success block. They contain the tags "<%NEW_FAIL_LINK%>" and "<%NEW_SUCCESS_LINK%>".
Html ActionListRows(const std::vector<ActionFields>& actions);

}  // namespace orl
