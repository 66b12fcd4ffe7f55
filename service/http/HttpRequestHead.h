#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orl {

// The head of one HTTP/1.x request as it came over the wire: request line and header fields, with
// the length of the body that follows it. Plain data; any thread.
struct HttpRequestHead {
  std::string method;  // "GET", "POST", "HEAD", ... (a token, as sent)
  std::string target;  // the request target as sent ("/main?x=1", "http://host/x")
  int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values without outer blanks
  std::uint64_t contentLength = 0;  // the body's length (0 without Content-Length)
  bool keepAlive = true;            // the client is willing to send another request on the connection
  bool expectContinue = false;      // "Expect: 100-continue" with a body to come

  // The value of the first field of that name (compared without regard to case); empty when absent.
  const std::string& Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Limits of a request head; anything beyond them is refused.
struct HttpHeadLimits {
  std::size_t maxTargetBytes = 16 * 1024;  // the request target
  std::size_t maxFieldBytes = 8 * 1024;    // one header line
  std::size_t maxFields = 100;
  std::size_t maxHeadBytes = 64 * 1024;    // request line, fields and the empty line
  std::uint64_t maxBodyBytes = 1024 * 1024;
};

// What ParseRequestHead found at the start of a byte sequence.
struct HttpHeadParse {
  enum class Outcome {
    kIncomplete,  // the head has not ended yet (within the limits): read more
    kComplete,    // head holds the request head; headBytes bytes were used, the body follows
    kRefused,     // not a request this server takes: answer status and close the connection
  };
  Outcome outcome = Outcome::kIncomplete;
  HttpRequestHead head;
  std::size_t headBytes = 0;
  int status = 0;  // kRefused: 400 malformed or ambiguous, 411 chunked body, 413 body too large
};

// Reads the request head at the start of bytes. Strict where a second reading could differ: a
// request line of exactly three parts (method token, target without control characters or blanks,
// "HTTP/1.0" or "HTTP/1.1"), header lines "name: value" with a token name and no control characters
// but tab in the value, no folded lines; Content-Length a plain decimal number, repeated only with
// the same value and never with Transfer-Encoding; a Transfer-Encoding other than one "chunked" is
// 400 and a chunked body 411 (bodies need a length). Lines end with CRLF or a bare LF; empty lines
// before the request line are skipped. Pure function of its input; any thread.
HttpHeadParse ParseRequestHead(std::string_view bytes, const HttpHeadLimits& limits = {});

}  // namespace orl
