#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orl {

// The answer to one request as the web server writes it: status line, header fields, then a text
// body or the contents of an open file. The server adds Content-Length and Connection itself. Move
// only (it owns the file descriptor); built on a request thread, written by the server's thread.
class HttpAnswer {
 public:
  HttpAnswer() = default;
  ~HttpAnswer();
  HttpAnswer(HttpAnswer&& other) noexcept;
  HttpAnswer& operator=(HttpAnswer&& other) noexcept;
  HttpAnswer(const HttpAnswer&) = delete;
  HttpAnswer& operator=(const HttpAnswer&) = delete;

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // line breaks in values are blanked on writing
  std::string body;
  // Bytes kept by someone else (the status feed's cache), sent instead of body when set: the
  // answer holds a reference, never a copy.
  std::shared_ptr<const std::string> sharedBody;
  // Headers only: the Content-Length announced for a body that is not sent (a HEAD request).
  bool headOnly = false;
  std::uint64_t headLength = 0;
  // Close the connection once the answer is written.
  bool close = false;
  // Work the request thread runs once it has handed the answer to the connection (restarting the
  // service after its notice went out); its exceptions are swallowed.
  std::function<void()> afterSend;

  // Sends the contents of an open regular file of that length after body (takes the descriptor).
  void SetFile(int fd, std::uint64_t length);
  int FileDescriptor() const { return fileFd_; }
  std::uint64_t FileLength() const { return fileLength_; }

  // The text part of the body: sharedBody when set, otherwise body.
  std::string_view BodyText() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }

  // The status line and header fields, ending with the empty line, for a client that asked to keep
  // the connection (keepAlive) or not, in HTTP/1.minorVersion.
  std::string HeadText(bool keepAlive, int minorVersion) const;
  // The length announced in Content-Length.
  std::uint64_t ContentLength() const;

 private:
  int fileFd_ = -1;
  std::uint64_t fileLength_ = 0;
};

// The standard reason text of a status code ("Not Found"); "Unknown" for codes without one.
const char* HttpReasonText(int status);

}  // namespace orl
