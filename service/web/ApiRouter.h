#pragma once

#include <string>
#include <vector>

#include "service/web/ApiRight.h"

// The JSON API under "/api/v1/": the table of its endpoints and the handler the dispatcher calls for
// every path below it (WebRoutes::api), after its access check.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;
struct ApiCall;

// One endpoint: the path below "/api/v1" in the document's form ("/tests/{guid}", parameters
// "{guid}" and "{actionGuid}"), the method, what answers it and what its document says.
struct ApiEndpoint {
  std::string path;
  std::string method;  // upper case: GET, POST, PUT, DELETE
  void (*handler)(ApiCall& call);
  bool writes;              // refused (403) to a read-only right
  int status;               // the status of success
  std::string summary;
  std::string requestSchema;   // the component schema of the body; "" for none
  std::string responseSchema;  // the component schema of the answer; "" for none (204)
};

// Every endpoint of the API, in the document's order. Any thread.
const std::vector<ApiEndpoint>& ApiEndpoints();

// Answers a request to a path under "/api/v1/": 404 for an unknown path, 405 with Allow for a method
// the path does not answer (HEAD answers as GET), 403 for a write with a read-only right, otherwise
// the endpoint's answer. Every answer is JSON. Runs on the request's thread; never throws for a
// client's input.
void HandleApiRequest(PageContext& context, WebRequest& request, WebResponse& response, ApiRight right);

}  // namespace orl
