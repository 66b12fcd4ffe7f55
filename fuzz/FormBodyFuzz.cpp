// The request reader's form and query parameters and its request-target decoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "service/web/HttpError.h"
#include "service/web/WebRequest.h"

namespace {

std::string FormEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orl::WebRequest;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // As a posted form body: every pair written again in the encoded form reads back unchanged.
  WebRequest::Params params;
  try {
    orl::ParseUrlEncoded(in, params);
  } catch (const orl::HttpError& e) {
    FUZZ_CHECK(e.Status() == 413, "only too many parameters refuse a form body");
  }
  FUZZ_CHECK(params.size() <= WebRequest::kMaxParams, "parameter limit");
  std::string encoded;
  for (const auto& [name, value] : params) {
    if (!encoded.empty()) encoded += '&';
    encoded += FormEncode(name) + "=" + FormEncode(value);
  }
  WebRequest::Params again;
  orl::ParseUrlEncoded(encoded, again);
  FUZZ_CHECK(again == params, "encoded parameters read back unchanged");

  // As a request target: a decoded path begins with "/" and holds no control character.
  try {
    const std::string path = orl::DecodeRequestPath(in);
    FUZZ_CHECK(!path.empty() && path.front() == '/', "a path begins with a slash");
    for (const char c : path) FUZZ_CHECK(!IsControl(c), "no control character in a decoded path");
    FUZZ_CHECK(path.size() <= in.size(), "decoding never lengthens");
  } catch (const orl::HttpError& e) {
    FUZZ_CHECK(e.Status() == 400, "a bad target is a bad request");
  }
  return 0;
}
