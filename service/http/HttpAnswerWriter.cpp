/*
 * Turns an answer into bytes on a non-blocking connection and remembers how far it got, so that
 * sending can stop and resume at any byte. Start or StartBytes sets the counters. WriteOnce then
 * makes at most one send of head and text, and Write loops through text, file and zero padding
 * until all is out or the connection blocks. Both move the same counters, so a writer handed from
 * a request thread to the waiting thread goes on where the first attempt stopped.
 */
#include "service/http/HttpAnswerWriter.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "service/http/PlainConnectionIo.h"

namespace orl {
namespace {

std::string ErrorPage(const char* heading) {
  return std::string("<html><head><title>Error</title></head><body><h1>") + heading + "</h1></body></html>";
}

// Sends what the connection takes at once of head and then body, both together, from byte sent on
// (counted over both). more: a file follows, so the head does not go out alone.
ssize_t SendText(HttpConnectionIo& io, std::string_view head, std::string_view body, std::size_t sent, bool more) {
  iovec parts[2];
  int count = 0;
  // With a head of 200 bytes, a body of 50 and sent at 230, the head is skipped, sent becomes 30
  // and the last 20 body bytes go out.
  if (sent < head.size()) {
    parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
    sent = 0;
  } else {
    sent -= head.size();
  }
  if (sent < body.size()) parts[count++] = {const_cast<char*>(body.data()) + sent, body.size() - sent};
  if (count == 0) return 0;
  return io.Send(parts, count, more);
}

}  // namespace

void HttpAnswerWriter::Start(HttpAnswer answer, bool keepAlive, bool headRequest, int minorVersion) {
  // The head text and file length are read from answer before it is moved away at the end.
  head_ = answer.HeadText(keepAlive, minorVersion);
  sent_ = 0;
  sendBody_ = !headRequest && !answer.headOnly;
  // Zero for a HEAD request, so Write finishes after the head and no send announces more bytes.
  fileLeft_ = sendBody_ && answer.FileDescriptor() >= 0 ? answer.FileLength() : 0;
  fileOffset_ = 0;
  padLeft_ = 0;
  answer_ = std::move(answer);
}

void HttpAnswerWriter::StartBytes(std::string bytes) {
  Clear();
  // Clear left sendBody_ false and fileLeft_ zero, so these bytes are all that Write sends.
  head_ = std::move(bytes);
}

HttpAnswerWriter::Progress HttpAnswerWriter::WriteOnce(int fd) {
  PlainConnectionIo io(fd);
  return WriteOnce(io);
}

HttpAnswerWriter::Progress HttpAnswerWriter::Write(int fd, bool& progressed) {
  PlainConnectionIo io(fd);
  return Write(io, progressed);
}

HttpAnswerWriter::Progress HttpAnswerWriter::WriteOnce(HttpConnectionIo& io) {
  const std::string_view text = sendBody_ ? answer_.BodyText() : std::string_view();
  const ssize_t n = SendText(io, head_, text, sent_, fileLeft_ > 0);
  // A blocked connection leaves sent_ as it is, and Write starts from there.
  if (n > 0) sent_ += static_cast<std::size_t>(n);
  else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Progress::kFailed;
  return Progress::kDone;
}

HttpAnswerWriter::Progress HttpAnswerWriter::Write(HttpConnectionIo& io, bool& progressed) {
  static const char kZeros[4096] = {};
  for (;;) {
    ssize_t n = 0;
    const std::string_view text = sendBody_ ? answer_.BodyText() : std::string_view();
    if (sent_ < head_.size() + text.size()) {
      n = SendText(io, head_, text, sent_, fileLeft_ > 0);
      if (n > 0) sent_ += static_cast<std::size_t>(n);
    } else if (fileLeft_ > 0) {
      // SendFile advances fileOffset_ itself; only fileLeft_ is lowered here. One call asks for at
      // most 1 MiB.
      n = io.SendFile(answer_.FileDescriptor(), &fileOffset_,
                      static_cast<std::size_t>(std::min<std::uint64_t>(fileLeft_, 1 << 20)));
      if (n == 0) {
        // The file shrank while it was sent: the promised length is kept with zero bytes, so the
        // connection stays in step with the client.
        padLeft_ = fileLeft_;
        // Sends the next round to the padding branch: with 10000 bytes missing, it sends up to
        // 4096, 4096 and 1808 zeros.
        fileLeft_ = 0;
        continue;
      }
      if (n > 0) fileLeft_ -= static_cast<std::uint64_t>(n);
    } else if (padLeft_ > 0) {
      iovec zeros{const_cast<char*>(kZeros), static_cast<std::size_t>(std::min<std::uint64_t>(padLeft_, sizeof kZeros))};
      n = io.Send(&zeros, 1, false);
      if (n > 0) padLeft_ -= static_cast<std::uint64_t>(n);
    } else {
      return Progress::kDone;
    }
    if (n > 0) {
      // Only ever set, never reset, so the caller passes it in as false.
      progressed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kBlocked;
    // A send that returns 0 also ends here, as repeating it could loop forever.
    return Progress::kFailed;
  }
}

void HttpAnswerWriter::Clear() {
  head_.clear();
  sent_ = 0;
  sendBody_ = false;
  answer_ = HttpAnswer();
  fileLeft_ = 0;
  fileOffset_ = 0;
  padLeft_ = 0;
}

HttpAnswer HttpAnswerWriter::Refusal(int status) {
  HttpAnswer answer;
  answer.status = status;
  answer.reason = HttpReasonText(status);
  answer.headers.emplace_back("Content-Type", "text/html");
  if (status == 503) answer.headers.emplace_back("Retry-After", "5");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.body = ErrorPage(answer.reason.c_str());
  // Makes the front end drop keep-alive, whatever the client asked for.
  answer.close = true;
  return answer;
}

const std::string& HttpAnswerWriter::BusyText() {
  // Built on the first call and then shared; Content-Length is taken from the page itself, so the
  // two agree.
  static const std::string text = [] {
    const std::string body = ErrorPage("Service Unavailable");
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nRetry-After: 5\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  return text;
}

}  // namespace orl
