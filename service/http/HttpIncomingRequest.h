#pragma once

#include <string>

#include "service/http/HttpRequestHead.h"

namespace orl {

// One complete request as the web server hands it to a request thread: the parsed head, the whole
// body (at most HttpHeadLimits::maxBodyBytes) and the numeric address of the client.
struct HttpIncomingRequest {
  HttpRequestHead head;
  std::string body;
  std::string clientAddress;  // "127.0.0.1", "::1"
};

}  // namespace orl
