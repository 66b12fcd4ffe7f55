#pragma once

#include <string>

#include "service/http/BodyBudget.h"
#include "service/http/HttpRequestHead.h"

namespace orl {

// One complete request as the web server hands it to a request thread: the parsed head, the whole
// body (at most HttpHeadLimits::maxBodyBytes) and the numeric address of the client.
struct HttpIncomingRequest {
  // The body's share of the bytes all bodies in flight may hold; given back after the body is freed
  // (declared first, so destroyed last).
  BodyBudget::Reservation bodyReservation;
  HttpRequestHead head;
  std::string body;
  std::string clientAddress;  // "127.0.0.1", "::1"
  bool secure = false;        // came through TLS (the HTTPS port)
};

}  // namespace orl
