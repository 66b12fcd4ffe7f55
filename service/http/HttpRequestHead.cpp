#include "service/http/HttpRequestHead.h"

#include <algorithm>

#include "common/Text.h"

namespace orl {
namespace {

// The characters of a token (method, header name).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

// A control character other than tab, or DEL.
bool IsControlButTab(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Whether the comma-separated list holds that token (any case).
bool ListHas(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (IEquals(TrimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

HttpHeadParse Refuse(int status) {
  HttpHeadParse r;
  r.outcome = HttpHeadParse::Outcome::kRefused;
  r.status = status;
  return r;
}

// Parses the request line into head; false when it is malformed.
bool ParseRequestLine(std::string_view line, const HttpHeadLimits& limits, HttpRequestHead& head) {
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || method.size() > 32) return false;
  if (target.empty() || target.size() > limits.maxTargetBytes) return false;
  // A raw control character (a NUL would cut a file name short) or a blank makes the line bad.
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  if (version == "HTTP/1.1") head.minorVersion = 1;
  else if (version == "HTTP/1.0") head.minorVersion = 0;
  else return false;
  head.method.assign(method);
  head.target.assign(target);
  return true;
}

}  // namespace

const std::string& HttpRequestHead::Header(std::string_view name) const {
  static const std::string kNone;
  for (const auto& [n, v] : headers)
    if (IEquals(n, name)) return v;
  return kNone;
}

bool HttpRequestHead::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

HttpHeadParse ParseRequestHead(std::string_view bytes, const HttpHeadLimits& limits) {
  HttpHeadParse result;
  HttpRequestHead& head = result.head;
  std::size_t pos = 0;
  bool haveRequestLine = false;
  bool ended = false;
  std::size_t emptyLinesBefore = 0;
  while (pos < bytes.size()) {
    const std::size_t lf = bytes.find('\n', pos);
    const std::size_t limit = haveRequestLine ? limits.maxFieldBytes : limits.maxTargetBytes + 64;
    if (lf == std::string_view::npos) {
      // An unfinished line already longer than any line may be is refused now.
      if (bytes.size() - pos > limit) return Refuse(400);
      break;
    }
    std::string_view line = bytes.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limit) return Refuse(400);
    // A carriage return is allowed only as the end of a line.
    if (line.find('\r') != std::string_view::npos) return Refuse(400);
    if (!haveRequestLine) {
      if (line.empty()) {
        if (++emptyLinesBefore > 8) return Refuse(400);
        continue;
      }
      if (!ParseRequestLine(line, limits, head)) return Refuse(400);
      haveRequestLine = true;
      continue;
    }
    if (line.empty()) {
      ended = true;
      break;
    }
    // A folded line (one that begins with a blank) continues a field in old syntax: refused.
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Refuse(400);
    const std::string_view name = line.substr(0, colon);
    if (!IsToken(name)) return Refuse(400);  // also refuses a blank before the colon
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), IsControlButTab)) return Refuse(400);
    if (head.headers.size() >= limits.maxFields) return Refuse(400);
    head.headers.emplace_back(std::string(name), std::string(value));
  }
  if (pos > limits.maxHeadBytes) return Refuse(400);
  if (!ended) {
    if (bytes.size() > limits.maxHeadBytes) return Refuse(400);
    HttpHeadParse incomplete;  // the request line found so far is not kept
    return incomplete;
  }

  // Where the body ends must be beyond doubt; two readings of it let a request hide inside another.
  int transferEncodings = 0;
  bool chunked = false;
  bool hasLength = false;
  std::uint64_t length = 0;
  for (const auto& [name, value] : head.headers) {
    if (IEquals(name, "Transfer-Encoding")) {
      ++transferEncodings;
      chunked = IEquals(value, "chunked");
    } else if (IEquals(name, "Content-Length")) {
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Refuse(400);
      std::uint64_t v = 0;
      for (const char c : value) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (hasLength && v != length) return Refuse(400);
      length = v;
      hasLength = true;
    } else if (IEquals(name, "Connection")) {
      if (ListHas(value, "close")) head.keepAlive = false;
    }
  }
  if (transferEncodings > 0) {
    if (hasLength || transferEncodings > 1 || !chunked) return Refuse(400);
    // Browsers and the tray client always send a length; a chunked body is not taken.
    return Refuse(411);
  }
  if (length > limits.maxBodyBytes) return Refuse(413);
  head.contentLength = length;
  if (head.minorVersion == 0) head.keepAlive = ListHas(head.Header("Connection"), "keep-alive");
  head.expectContinue = length > 0 && head.minorVersion == 1 && IEquals(head.Header("Expect"), "100-continue");
  result.outcome = HttpHeadParse::Outcome::kComplete;
  result.headBytes = pos;
  return result;
}

}  // namespace orl
