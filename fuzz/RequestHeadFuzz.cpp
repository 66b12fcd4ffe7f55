// libFuzzer target: the web server's request head reader over arbitrary bytes. Besides crashes and
// sanitizer reports it checks what the server relies on: a complete head lies inside the input, its
// body length keeps to the limit, its target has no control characters or blanks, and a refusal
// carries one of the refusal codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http/HttpRequestHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orl::HttpHeadLimits limits;
  limits.maxHeadBytes = 4096;  // small limits reach the limit paths with short inputs
  limits.maxFieldBytes = 512;
  limits.maxTargetBytes = 256;
  limits.maxFields = 16;
  limits.maxBodyBytes = 1000;
  const orl::HttpHeadParse parse = orl::ParseRequestHead(bytes, limits);
  switch (parse.outcome) {
    case orl::HttpHeadParse::Outcome::kComplete:
      if (parse.headBytes == 0 || parse.headBytes > size || parse.headBytes > limits.maxHeadBytes) std::abort();
      if (parse.head.contentLength > limits.maxBodyBytes) std::abort();
      if (parse.head.headers.size() > limits.maxFields) std::abort();
      for (const char c : parse.head.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) std::abort();
      // The same head with the body after it reads the same.
      if (orl::ParseRequestHead(bytes.substr(0, parse.headBytes), limits).headBytes != parse.headBytes) std::abort();
      break;
    case orl::HttpHeadParse::Outcome::kRefused:
      if (parse.status != 400 && parse.status != 411 && parse.status != 413) std::abort();
      break;
    case orl::HttpHeadParse::Outcome::kIncomplete:
      if (size > limits.maxHeadBytes) std::abort();  // beyond the limit there is an answer
      break;
  }
  return 0;
}
