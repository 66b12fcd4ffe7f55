#pragma once

// The actions of a test in the JSON API ("/api/v1/tests/{guid}/actions…"). An action is named by its
// GUID (the id the action list and editor use). Writes store as the action editor and the delete page
// do. A GUID that names no test (or no action of that test) is 404. Request threads.
namespace orl {

struct ApiCall;

// GET: the test's actions in list order.
void ApiListActions(ApiCall& call);
// POST: a new action from the editor's defaults (a failure action, repeat count 3, the default
// recipient, the message of its condition) and the body's members; checked as the editor checks it.
// 201 with the action.
void ApiCreateAction(ApiCall& call);
// GET /{actionGuid}.
void ApiGetAction(ApiCall& call);
// PUT /{actionGuid}: the body's members change, the others stay; the action stays with its test.
void ApiUpdateAction(ApiCall& call);
// DELETE /{actionGuid}. 204.
void ApiDeleteAction(ApiCall& call);

}  // namespace orl
