/*
 * Holds an answer's parts and turns its status and headers into the text sent before the body. The
 * descriptor set by SetFile belongs to the answer: moving passes it on, and replacing or
 * destroying the answer closes it. HeadText takes its length from ContentLength, so body and file
 * must be set before the head is built.
 */
#include "service/http/HttpAnswer.h"

#include <unistd.h>

namespace orl {
namespace {

// Header values never carry line breaks: a value with one would start a header of its own.
void AppendValue(std::string& out, const std::string& value) {
  // Each such character becomes one space, so the length stays the same: "a\r\nb" turns into "a",
  // two spaces and "b".
  for (const char c : value) out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
}

}  // namespace

HttpAnswer::~HttpAnswer() {
  if (fileFd_ >= 0) ::close(fileFd_);
}

// The member initializers have already set fileFd_ to -1, so the assignment finds no old
// descriptor to close.
HttpAnswer::HttpAnswer(HttpAnswer&& other) noexcept { *this = std::move(other); }

HttpAnswer& HttpAnswer::operator=(HttpAnswer&& other) noexcept {
  if (this == &other) return *this;
  if (fileFd_ >= 0) ::close(fileFd_);
  status = other.status;
  reason = std::move(other.reason);
  headers = std::move(other.headers);
  body = std::move(other.body);
  sharedBody = std::move(other.sharedBody);
  headOnly = other.headOnly;
  headLength = other.headLength;
  afterSend = std::move(other.afterSend);
  close = other.close;
  fileFd_ = other.fileFd_;
  fileLength_ = other.fileLength_;
  // Without this, the destructor of the moved-from answer would close the descriptor that now
  // belongs here.
  other.fileFd_ = -1;
  other.fileLength_ = 0;
  return *this;
}

void HttpAnswer::SetFile(int fd, std::uint64_t length) {
  // A file set earlier is closed first, as its descriptor would otherwise leak.
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = fd;
  fileLength_ = length;
}

std::uint64_t HttpAnswer::ContentLength() const {
  if (headOnly) return headLength;
  // Text and file are announced as one body: 10 bytes of text before a 90-byte file give 100. A
  // length without a descriptor counts as 0.
  return BodyText().size() + (fileFd_ >= 0 ? fileLength_ : 0);
}

std::string HttpAnswer::HeadText(bool keepAlive, int minorVersion) const {
  std::string out;
  out.reserve(256);
  // The answer speaks HTTP/1.1 whatever version the request carried.
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  AppendValue(out, reason);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    AppendValue(out, name);
    out += ": ";
    AppendValue(out, value);
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(ContentLength());
  out += "\r\n";
  // HTTP/1.1 connections persist unless told otherwise, so keeping one needs no header; an
  // HTTP/1.0 client expects a close and has to be told that the connection stays open.
  if (!keepAlive) out += "Connection: close\r\n";
  else if (minorVersion == 0) out += "Connection: Keep-Alive\r\n";
  out += "\r\n";
  return out;
}

const char* HttpReasonText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace orl
