#pragma once

#include <memory>

// The tests of the JSON API ("/api/v1/tests…", "/api/v1/status"). Each handler answers its call on the
// request's thread; writes store exactly as the test editor and the pages' operations store, so a
// change shows on the pages at once. Unknown GUIDs (and folders' GUIDs) are 404.
namespace orl {

class TServerConnection;
struct ApiCall;

// The test the call's path names (its GUID); null, with 404 answered, when it names no test (or a
// folder).
std::shared_ptr<TServerConnection> FindApiTest(ApiCall& call);

// GET /tests: every test (folders left out) in list order.
void ApiListTests(ApiCall& call);
// POST /tests: a new test from the editor's defaults and the body's members; checked as the editor
// checks it (422 naming the field), stored enabled unless ACTIVE is false. 201 with the test.
void ApiCreateTest(ApiCall& call);
// GET /tests/{guid}.
void ApiGetTest(ApiCall& call);
// PUT /tests/{guid}: the body's members change, the others stay; checked and stored as the editor's
// save does (counters and state kept); ACTIVE switches the test as the main page's switch does.
void ApiUpdateTest(ApiCall& call);
// DELETE /tests/{guid}: as the delete page does. 204.
void ApiDeleteTest(ApiCall& call);
// POST /tests/{guid}/run: runs a copy of the test (with the body's members applied, nothing stored)
// once on this thread, as the editor's Run Test does; the outcome, detail text and time taken.
void ApiRunTest(ApiCall& call);
// GET /status: monitoring on or off and every test's GUID, name, state (number and word), last run
// time, last value and detail text.
void ApiStatus(ApiCall& call);

}  // namespace orl
