#pragma once

#include <string>

namespace orl {

class WebResponse;

// Answers a request of the JSON API with an error: the status and the body
// {"message": "<message>", "field": "<field>"} ("field" only when one field is at fault, named by its
// stored column name), content type "application/json". Any request thread.
void SendApiError(WebResponse& response, int status, const std::string& message, const std::string& field = {});

// Whether a lower-case path belongs to the JSON API ("/api/v1" or below it).
bool IsApiPath(const std::string& lowerPath);

}  // namespace orl
