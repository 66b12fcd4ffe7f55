#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "service/web/ApiJsonFields.h"

// What every answer of the JSON API shares: the call a resource handler gets and the JSON replies.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// One request to a resource of the API, its path already matched: the GUIDs the path named (a test's
// or folder's, then an action's). The router has checked the method and the right.
struct ApiCall {
  PageContext& context;
  WebRequest& request;
  WebResponse& response;
  std::string id;        // the test's or folder's GUID of the path ("" for a collection)
  std::string actionId;  // the action's GUID of the path ("" when none)
};

// Answers with the status and the value as application/json (invalid UTF-8 in stored texts is
// replaced, never refused). Any request thread.
void SendApiJson(WebResponse& response, int status, const nlohmann::json& value);
// Answers with the fault through SendApiError.
void SendApiFault(WebResponse& response, const ApiFault& fault);
// Status 204 without a body.
void SendApiNoContent(WebResponse& response);

// Reads the call's body as a JSON object; an empty body is an empty object when emptyIsObject.
// On failure the fault has been answered and false is returned.
bool ReadApiBody(ApiCall& call, nlohmann::json& body, bool emptyIsObject = false);

}  // namespace orl
