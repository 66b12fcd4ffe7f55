#include "service/web/ApiError.h"

#include <nlohmann/json.hpp>

#include "service/web/WebResponse.h"

namespace orl {

void SendApiError(WebResponse& response, int status, const std::string& message, const std::string& field) {
  nlohmann::json body = {{"message", message}};
  if (!field.empty()) body["field"] = field;
  response.SetStatus(status);
  response.SetContentType("application/json");
  // Invalid UTF-8 in a message taken from the request is replaced rather than refused.
  response.SetContentText(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool IsApiPath(const std::string& lowerPath) {
  return lowerPath == "/api/v1" || lowerPath.compare(0, 8, "/api/v1/") == 0;
}

}  // namespace orl
