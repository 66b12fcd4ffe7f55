/*
 * Routes API requests through a static endpoint table. HandleApiRequest strips the prefix, splits
 * the rest into segments and tries each row with PathMatches, collecting the allowed methods and
 * the GUIDs on the way. The checks then run in a fixed order: 404 for an unknown path, 405 for a
 * wrong method, 403 for a write with read-only credentials. Only after these is the handler
 * called, with an ApiCall that refers to the request's own objects.
 */
#include "service/web/ApiMaintenance.h"
#include "service/web/ApiRouter.h"

#include <exception>
#include <string_view>

#include "service/web/ApiActions.h"
#include "service/web/ApiError.h"
#include "service/web/ApiDocument.h"
#include "service/web/ApiFolders.h"
#include "service/web/ApiReply.h"
#include "service/web/ApiTests.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// Written without a trailing slash; HandleApiRequest relies on that when it looks for the slash
// right after it.
constexpr std::string_view kPrefix = "/api/v1";

// Splits at every slash and keeps empty pieces: "tests/abc" gives "tests" and "abc", "tests/"
// gives "tests" and "", and an empty path gives one empty segment.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The equality lets a path that ends in a slash yield its last, empty segment. Without it
  // "tests/" would match the same endpoints as "tests".
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    out.emplace_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// Whether the request's segments fit the endpoint's path; the GUIDs are taken into the call's fields.
bool PathMatches(const std::string& pattern, const std::vector<std::string>& segments, std::string& id,
                 std::string& actionId) {
  // Patterns in the table start with a slash, which is dropped here because the request's segments
  // come without one.
  const std::vector<std::string> parts = Segments(std::string_view(pattern).substr(1));
  if (parts.size() != segments.size()) return false;
  // Collected in locals so that id and actionId stay untouched when a later segment does not fit.
  std::string foundId, foundAction;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "{guid}" || parts[i] == "{actionGuid}") {
      // An empty segment is no GUID, so "/tests/" does not match "/tests/{guid}". The GUID's form
      // is not checked here; the handler looks it up.
      if (segments[i].empty()) return false;
      (parts[i] == "{guid}" ? foundId : foundAction) = segments[i];
    } else if (parts[i] != segments[i]) {
      return false;
    }
  }
  id = foundId;
  actionId = foundAction;
  return true;
}

}  // namespace

// The table is built once, on first use, and shared by all callers afterwards. The boolean after
// the handler is the writes flag that HandleApiRequest checks; running a test sets it as well, so
// a read-only token cannot start a run. A row whose handler changes something must have it set,
// since the handlers shown here do not check the right themselves.
const std::vector<ApiEndpoint>& ApiEndpoints() {
  static const std::vector<ApiEndpoint> kEndpoints = {
      {"/tests", "GET", &ApiListTests, false, 200, "Every test", "", "TestList"},
      {"/tests", "POST", &ApiCreateTest, true, 201, "Create a test", "TestInput", "Test"},
      {"/tests/{guid}", "GET", &ApiGetTest, false, 200, "One test", "", "Test"},
      {"/tests/{guid}", "PUT", &ApiUpdateTest, true, 200, "Change a test (the members given)", "TestInput", "Test"},
      {"/tests/{guid}", "DELETE", &ApiDeleteTest, true, 204, "Delete a test", "", ""},
      {"/tests/{guid}/run", "POST", &ApiRunTest, true, 200, "Run a test once (nothing is stored)", "TestInput",
       "RunResult"},
      {"/tests/{guid}/actions", "GET", &ApiListActions, false, 200, "The actions of a test", "", "ActionList"},
      {"/tests/{guid}/actions", "POST", &ApiCreateAction, true, 201, "Add an action to a test", "ActionInput",
       "Action"},
      {"/tests/{guid}/actions/{actionGuid}", "GET", &ApiGetAction, false, 200, "One action", "", "Action"},
      {"/tests/{guid}/actions/{actionGuid}", "PUT", &ApiUpdateAction, true, 200, "Change an action", "ActionInput",
       "Action"},
      {"/tests/{guid}/actions/{actionGuid}", "DELETE", &ApiDeleteAction, true, 204, "Delete an action", "", ""},
      {"/folders", "GET", &ApiListFolders, false, 200, "Every folder", "", "FolderList"},
      {"/folders", "POST", &ApiCreateFolder, true, 201, "Create a folder", "FolderInput", "Folder"},
      {"/folders/{guid}", "GET", &ApiGetFolder, false, 200, "One folder", "", "Folder"},
      {"/folders/{guid}", "PUT", &ApiUpdateFolder, true, 200, "Rename a folder", "FolderInput", "Folder"},
      {"/folders/{guid}", "DELETE", &ApiDeleteFolder, true, 204, "Delete a folder (its tests move to the top)", "",
       ""},
      {"/tests/{guid}/maintenance", "GET", &ApiListMaintenance, false, 200, "The maintenance windows of a test", "",
       "MaintenanceWindowList"},
      {"/tests/{guid}/maintenance", "POST", &ApiCreateMaintenance, true, 201, "Add a maintenance window to a test",
       "MaintenanceWindowInput", "MaintenanceWindow"},
      {"/tests/{guid}/maintenance/{actionGuid}", "DELETE", &ApiDeleteMaintenance, true, 204,
       "Delete a maintenance window of a test", "", ""},
      {"/folders/{guid}/maintenance", "GET", &ApiListMaintenance, false, 200,
       "The maintenance windows of a folder (they cover every test in it)", "", "MaintenanceWindowList"},
      {"/folders/{guid}/maintenance", "POST", &ApiCreateMaintenance, true, 201, "Add a maintenance window to a folder",
       "MaintenanceWindowInput", "MaintenanceWindow"},
      {"/folders/{guid}/maintenance/{actionGuid}", "DELETE", &ApiDeleteMaintenance, true, 204,
       "Delete a maintenance window of a folder", "", ""},
      {"/status", "GET", &ApiStatus, false, 200, "The state of every test", "", "Status"},
      {"/openapi.json", "GET", &ApiOpenApiDocument, false, 200, "This document", "", ""},
  };
  return kEndpoints;
}

void HandleApiRequest(PageContext& context, WebRequest& request, WebResponse& response, ApiRight right) {
  const std::string& path = request.Path();
  // "/api/v1" has 7 characters, so a usable path needs at least 9. "/api/v1" and "/api/v1/" are
  // answered with 404, and the slash test keeps out paths such as "/api/v10/tests".
  if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.size() <= kPrefix.size() + 1 ||
      path[kPrefix.size()] != '/') {
    SendApiError(response, 404, "No such resource");
    return;
  }
  const std::vector<std::string> segments = Segments(std::string_view(path).substr(kPrefix.size() + 1));
  // HEAD runs the GET handler. request itself still says HEAD, so a handler that reads its method
  // sees the original one.
  const std::string method = request.Method() == "HEAD" ? "GET" : request.Method();
  const ApiEndpoint* chosen = nullptr;
  std::string allow, id, actionId;
  // The loop goes on after a match because Allow needs the methods of every row with this path.
  // For "/tests/{guid}" it becomes "GET, HEAD, PUT, DELETE".
  for (const ApiEndpoint& endpoint : ApiEndpoints()) {
    std::string endpointId, endpointAction;
    if (!PathMatches(endpoint.path, segments, endpointId, endpointAction)) continue;
    allow += (allow.empty() ? "" : ", ") + endpoint.method;
    if (endpoint.method == "GET") allow += ", HEAD";
    // If two rows had the same path and method, the first would win.
    if (endpoint.method == method && !chosen) {
      chosen = &endpoint;
      id = endpointId;
      actionId = endpointAction;
    }
  }
  // Every matching row adds its method, so an empty list means that no path matched.
  if (allow.empty()) {
    SendApiError(response, 404, "No such resource");
    return;
  }
  if (!chosen) {
    response.AddHeader("Allow", allow);
    SendApiError(response, 405, "The method " + request.Method() + " is not allowed here");
    return;
  }
  // Comes after the 404 and 405 checks, so read-only credentials get those answers for unknown
  // paths and methods, and 403 only for an existing write endpoint.
  if (chosen->writes && right != ApiRight::kWrite) {
    SendApiError(response, 403, "These credentials may only read");
    return;
  }
  ApiCall call{context, request, response, id, actionId};
  // Handlers may let exceptions derived from std::exception pass; they end here as a 500 that
  // replaces the status and body set so far.
  try {
    chosen->handler(call);
  } catch (const std::exception& e) {
    SendApiError(response, 500, e.what());
  }
}

}  // namespace orl
