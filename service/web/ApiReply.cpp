/*
 * Writes the API's JSON, fault and empty answers and reads request bodies for the handlers.
 */
#include "service/web/ApiReply.h"

#include "service/web/ApiError.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {

void SendApiJson(WebResponse& response, int status, const nlohmann::json& value) {
  response.SetStatus(status);
  response.SetContentType("application/json");
  // Compact output. The default error handler would throw on invalid UTF-8.
  response.SetContentText(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SendApiFault(WebResponse& response, const ApiFault& fault) {
  SendApiError(response, fault.status, fault.message, fault.field);
}

void SendApiNoContent(WebResponse& response) {
  response.SetStatus(204);
  response.SetContentType("application/json");
  response.SetContentText({});
}

bool ReadApiBody(ApiCall& call, nlohmann::json& body, bool emptyIsObject) {
  // This shortcut also skips the content type check. Without emptyIsObject an empty body reaches
  // the parser and is answered with 400.
  if (emptyIsObject && call.request.Body().empty()) {
    body = nlohmann::json::object();
    return true;
  }
  if (const auto fault = ParseJsonObject(call.request.Body(), call.request.ContentType(), body)) {
    SendApiFault(call.response, *fault);
    return false;
  }
  return true;
}

}  // namespace orl
