#pragma once

#include "service/http/HttpConnectionIo.h"

namespace orl {

// A connection's bytes straight on its socket (recv, sendmsg, sendfile). Owns nothing: the front end
// closes the descriptor. Thread rules of HttpConnectionIo.
class PlainConnectionIo : public HttpConnectionIo {
 public:
  explicit PlainConnectionIo(int fd) : fd_(fd) {}

  ssize_t Receive(char* data, std::size_t length) override;
  ssize_t Send(const iovec* parts, int count, bool more) override;
  ssize_t SendFile(int file, off_t* offset, std::size_t count) override;
  // shutdown(SHUT_WR).
  void EndSending() override;
  bool Secure() const override { return false; }

 private:
  int fd_;
};

}  // namespace orl
