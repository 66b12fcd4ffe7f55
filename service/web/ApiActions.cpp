/*
 * Serves the list, create, read, update and delete requests for the actions of one test. Every
 * handler first resolves the test through FindApiTest, and those aimed at one action then go
 * through FindAction; a null from either ends the request. Create and update check a local
 * ActionFields copy first and only then pass it, wrapped in a work action, to StoreEditedAction,
 * so a refused body leaves the test's actions as they were.
 */
#include "service/web/ApiActions.h"

#include <memory>

#include "service/actions/Validation.h"
#include "service/core/ActionFields.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestList.h"
#include "service/web/ActionPages.h"
#include "service/web/ApiReply.h"
#include "service/web/ApiTests.h"
#include "service/web/PageContext.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using json = nlohmann::json;
using Record = std::shared_ptr<TServerConnection>;
using Action = std::shared_ptr<TTestAction>;

// The GUID must match character for character. On a miss the 404 has already been sent, so callers
// just return and must not answer again.
Action FindAction(ApiCall& call, const Record& owner) {
  for (const Action& action : owner->Actions())
    if (action->Read([](const ActionFields& a) { return a.GUID; }) == call.actionId) return action;
  SendApiFault(call.response, {404, "The test has no action with the GUID " + call.actionId, ""});
  return nullptr;
}

// The body written into fields and checked as the editor's save checks; false (fault answered) when
// refused.
bool ApplyAndCheck(ApiCall& call, const json& body, ActionFields& fields) {
  // The order matters: the body is merged first and the recipient cleared next, so the check
  // judges the values that will be stored.
  if (auto fault = ApplyActionJson(body, fields)) {
    SendApiFault(call.response, *fault);
    return false;
  }
  // The recipient field of the other types is empty while the default recipient is used.
  if (fields.USE_DEFAULT && !ActionTakesTargetField(fields.TYPE)) fields.TARGET.clear();
  if (const auto problem = CheckActionFields(call.context.Settings(), fields)) {
    SendApiFault(call.response, {422, problem->message, problem->field});
    return false;
  }
  return true;
}

}  // namespace

void ApiListActions(ApiCall& call) {
  const Record owner = FindApiTest(call);
  if (!owner) return;
  json out = json::array();
  for (const Action& action : owner->Actions()) out.push_back(ActionToJson(action->Get()));
  SendApiJson(call.response, 200, out);
}

void ApiCreateAction(ApiCall& call) {
  const Record owner = FindApiTest(call);
  if (!owner) return;
  json body;
  if (!ReadApiBody(call, body)) return;
  ActionFields fields;
  // StoreEditedAction finds the test of a new action by this GUID.
  fields.PARENT_GUID = call.id;
  // Set before the body is applied, and only when DETAIL is absent, so a DETAIL sent as "" is not
  // replaced by the default text.
  if (!body.contains("DETAIL")) {
    // The editor's message for the condition the body names (a failure action unless it says otherwise).
    const auto condition = body.find("CONDITION");
    // CONDITION false picks the success text; true, a missing member or a non-boolean such as 1
    // picks the failure text.
    fields.DETAIL = NewActionMessage(condition == body.end() || !condition->is_boolean() || condition->get<bool>());
  }
  if (!ApplyAndCheck(call, body, fields)) return;
  auto work = std::make_shared<TTestAction>();
  work->Update([&fields](ActionFields& a) { a = fields; });
  StoreEditedAction(call.context, nullptr, work);
  // A new action gets its GUID only when it is stored, so an empty one means no test took it.
  if (work->Get().GUID.empty()) {  // the test was deleted meanwhile
    SendApiFault(call.response, {404, "No test has the GUID " + call.id, ""});
    return;
  }
  const ActionFields a = work->Get();
  call.response.AddHeader("Location", "/api/v1/tests/" + call.id + "/actions/" + a.GUID);
  SendApiJson(call.response, 201, ActionToJson(a));
}

void ApiGetAction(ApiCall& call) {
  const Record owner = FindApiTest(call);
  if (!owner) return;
  if (const Action action = FindAction(call, owner)) SendApiJson(call.response, 200, ActionToJson(action->Get()));
}

void ApiUpdateAction(ApiCall& call) {
  const Record owner = FindApiTest(call);
  if (!owner) return;
  const Action stored = FindAction(call, owner);
  if (!stored) return;
  json body;
  if (!ReadApiBody(call, body)) return;
  // Starting from the stored values is what keeps the members the body omits.
  ActionFields fields = stored->Get();
  if (!ApplyAndCheck(call, body, fields)) return;
  auto work = std::make_shared<TTestAction>();
  work->Update([&fields](ActionFields& a) { a = fields; });
  StoreEditedAction(call.context, stored, work);
  SendApiJson(call.response, 200, ActionToJson(stored->Get()));
}

void ApiDeleteAction(ApiCall& call) {
  const Record owner = FindApiTest(call);
  if (!owner) return;
  // Answers the 404 itself, so RemoveAction runs only for an action that was found in this test.
  if (!FindAction(call, owner)) return;
  owner->RemoveAction(call.actionId);
  SendApiNoContent(call.response);
}

}  // namespace orl
