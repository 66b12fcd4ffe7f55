#pragma once

#include <cstddef>
#include <string>

#include "service/http/HttpIncomingRequest.h"
#include "service/http/HttpRequestHead.h"

namespace orl {

// Collects the bytes of one connection and finds the requests in them: looks for the end of a head
// only in bytes not yet looked at, runs the parser when a line that matters has ended (the request
// line, so a bad one is refused before the rest arrives; the empty line; a line or head past the
// limits), then waits for the whole body. Requests a client sent without waiting for the answers
// stay in the buffer for the next round. Owned by the front end's waiting thread.
class HttpHeadReader {
 public:
  enum class Outcome { kNeedMore, kHead, kRefused };  // read more; the head is complete; answer status

  explicit HttpHeadReader(const HttpHeadLimits& limits) : limits_(limits) {}

  // Adds bytes received from the connection.
  void Append(const char* data, std::size_t length) { in_.append(data, length); }
  // True when nothing of a next request has arrived yet (no byte kept, none looked at).
  bool BeforeRequest() const { return in_.empty() && !requestLineSeen_ && scanned_ == 0; }
  // True when no byte is kept.
  bool Empty() const { return in_.empty(); }

  // Looks for the end of the head in the bytes added since the last call. kHead: Head() is the
  // parsed head, the body follows; kRefused: status holds 400, 411 or 413.
  Outcome ReadHead(int& status);
  const HttpRequestHead& Head() const { return head_; }
  // After kHead: true once the whole body has arrived.
  bool BodyComplete() const { return in_.size() - headBytes_ >= head_.contentLength; }
  // After BodyComplete: the request (head and body, address left empty), removed from the buffer;
  // the bytes after it stay for the next request.
  HttpIncomingRequest TakeRequest();
  // Starts looking for the next head at the start of the kept bytes (after the answer went out).
  void NextHead();
  // Drops every byte kept and gives back the buffer (the connection only lingers now).
  void Drop();

 private:
  static constexpr std::size_t kKeptCapacity = 64u << 10;  // buffer kept between requests
  HttpHeadLimits limits_;
  std::string in_;             // bytes received and not yet used
  std::size_t scanned_ = 0;    // how far the search for the head's end has come
  std::size_t lineStart_ = 0;
  bool requestLineSeen_ = false;
  HttpRequestHead head_;
  std::size_t headBytes_ = 0;
};

}  // namespace orl
