#include "service/http/HttpHeadReader.h"

#include <utility>

namespace orl {

HttpHeadReader::Outcome HttpHeadReader::ReadHead(int& status) {
  // Look for the end of the head only in new bytes; the parser runs when a line that matters ends.
  bool ended = false, check = false;
  while (scanned_ < in_.size()) {
    const std::size_t lf = in_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = in_.size();
      break;
    }
    std::size_t lineLength = lf - lineStart_;
    if (lineLength > 0 && in_[lf - 1] == '\r') --lineLength;
    scanned_ = lf + 1;
    lineStart_ = lf + 1;
    if (lineLength == 0) {
      if (requestLineSeen_) {
        ended = true;
        break;
      }
    } else if (!requestLineSeen_) {
      requestLineSeen_ = true;
      check = true;  // a bad request line is refused before the rest arrives
    }
  }
  const bool tooLong = in_.size() - lineStart_ > limits_.maxFieldBytes || in_.size() > limits_.maxHeadBytes;
  if (!ended && !check && !tooLong) return Outcome::kNeedMore;
  HttpHeadParse parse = ParseRequestHead(in_, limits_);
  if (parse.outcome == HttpHeadParse::Outcome::kRefused) {
    status = parse.status;
    head_ = HttpRequestHead();
    return Outcome::kRefused;
  }
  if (parse.outcome == HttpHeadParse::Outcome::kIncomplete) {
    if (!ended) return Outcome::kNeedMore;
    status = 400;  // cannot happen: an ended head is complete or refused
    return Outcome::kRefused;
  }
  head_ = std::move(parse.head);
  headBytes_ = parse.headBytes;
  return Outcome::kHead;
}

HttpIncomingRequest HttpHeadReader::TakeRequest() {
  HttpIncomingRequest request;
  const auto length = static_cast<std::size_t>(head_.contentLength);
  request.body = in_.substr(headBytes_, length);
  request.head = std::move(head_);
  in_.erase(0, headBytes_ + length);
  // A large body leaves no large buffer behind on a connection that stays open.
  if (in_.capacity() > kKeptCapacity && in_.size() <= kKeptCapacity / 2) in_.shrink_to_fit();
  head_ = HttpRequestHead();
  return request;
}

void HttpHeadReader::NextHead() {
  head_ = HttpRequestHead();
  headBytes_ = 0;
  scanned_ = 0;
  lineStart_ = 0;
  requestLineSeen_ = false;
}

void HttpHeadReader::Drop() {
  in_.clear();
  in_.shrink_to_fit();
}

}  // namespace orl
