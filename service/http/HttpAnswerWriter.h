#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http/HttpAnswer.h"
#include "service/http/HttpConnectionIo.h"

namespace orl {

// Writes one answer to a non-blocking connection: its head, its text, then its file (kept at the
// announced length with zero bytes should the file shrink meanwhile), in as many calls as the
// connection needs. Owned by one thread at a time: a request thread may make the first attempt
// (WriteOnce), the front end's waiting thread the rest (Write).
class HttpAnswerWriter {
 public:
  enum class Progress { kDone, kBlocked, kFailed };  // all written; the connection takes no more now; client gone

  HttpAnswerWriter() = default;
  HttpAnswerWriter(HttpAnswerWriter&&) noexcept = default;
  HttpAnswerWriter& operator=(HttpAnswerWriter&&) noexcept = default;

  // Takes answer to write, for a client that keeps the connection (keepAlive) or not, in
  // HTTP/1.minorVersion; headRequest: the body is not sent (HEAD), nor for an answer marked headOnly.
  void Start(HttpAnswer answer, bool keepAlive, bool headRequest, int minorVersion);
  // Takes bytes made beforehand (a whole answer) to write as they are.
  void StartBytes(std::string bytes);
  // One send of head and text, whatever the connection takes at once (the file waits for Write).
  // kDone means only that the call did not fail: call Write for the rest.
  Progress WriteOnce(HttpConnectionIo& io);
  // Writes until everything is out or the connection takes no more. progressed: set when any byte
  // went out.
  Progress Write(HttpConnectionIo& io, bool& progressed);
  // The same on a plain socket.
  Progress WriteOnce(int fd);
  Progress Write(int fd, bool& progressed);
  // Drops the answer (and closes its file).
  void Clear();

  // The answer's work after sending, taken out of it (see HttpAnswer::afterSend).
  std::function<void()> TakeAfterSend() { return std::move(answer_.afterSend); }

  // The answer for a request refused with status (400, 411, 413, 503): a short page, and the
  // connection closes afterwards.
  static HttpAnswer Refusal(int status);
  // The whole 503 answer for a connection beyond a cap, written at once without reading anything.
  static const std::string& BusyText();

 private:
  std::string head_;       // status line and header fields
  std::size_t sent_ = 0;   // of head, then of the answer's text
  bool sendBody_ = false;  // the answer's text (and file) follow the head
  HttpAnswer answer_;
  std::uint64_t fileLeft_ = 0;
  off_t fileOffset_ = 0;
  std::uint64_t padLeft_ = 0;
};

}  // namespace orl
