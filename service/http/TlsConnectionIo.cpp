#include "service/http/TlsConnectionIo.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace orl {
namespace {

constexpr std::size_t kFilePiece = 16 * 1024;  // one TLS record

}  // namespace

TlsConnectionIo::TlsConnectionIo(std::shared_ptr<const TlsServerContext> context, int fd)
    : context_(std::move(context)), fd_(fd) {
  ssl_ = SSL_new(context_->Native());
  if (!ssl_) throw std::runtime_error("no TLS state could be made");
  SSL_set_fd(ssl_, fd_);
  SSL_set_accept_state(ssl_);
}

TlsConnectionIo::~TlsConnectionIo() { SSL_free(ssl_); }

bool TlsConnectionIo::HandshakeDone() const { return SSL_is_init_finished(ssl_) == 1; }

ssize_t TlsConnectionIo::Failed(int result) {
  const int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      waitsForWritable_ = false;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      waitsForWritable_ = true;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;  // the peer's close_notify
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (errno == 0) return 0;  // end of the connection without close_notify
      if (errno == EAGAIN || errno == EINTR) errno = EAGAIN;
      return -1;
    default:
      ERR_clear_error();  // a handshake the client could not complete, a bad record: the connection ends
      errno = EPROTO;
      return -1;
  }
}

ssize_t TlsConnectionIo::Receive(char* data, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl_, data + got, static_cast<int>(std::min<std::size_t>(length - got, INT_MAX)));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t failed = Failed(n);
    if (got > 0) return static_cast<ssize_t>(got);  // the end or the failure shows at the next call
    return failed;
  }
  waitsForWritable_ = false;
  return static_cast<ssize_t>(got);
}

ssize_t TlsConnectionIo::Send(const iovec* parts, int count, bool) {
  std::size_t sent = 0;
  for (int i = 0; i < count; ++i) {
    const char* base = static_cast<const char*>(parts[i].iov_base);
    std::size_t done = 0;
    while (done < parts[i].iov_len) {
      ERR_clear_error();
      errno = 0;
      const int n = SSL_write(ssl_, base + done, static_cast<int>(std::min<std::size_t>(parts[i].iov_len - done, INT_MAX)));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const ssize_t failed = Failed(n);
      if (sent + done > 0) return static_cast<ssize_t>(sent + done);
      if (failed == 0) errno = EPIPE;  // the peer ended the connection: nothing can be sent any more
      return -1;
    }
    sent += done;
  }
  waitsForWritable_ = false;
  return static_cast<ssize_t>(sent);
}

ssize_t TlsConnectionIo::SendFile(int file, off_t* offset, std::size_t count) {
  // A retry after a blocked write reads the same piece again: the same bytes from the same place.
  char piece[kFilePiece];
  ssize_t read;
  do {
    read = ::pread(file, piece, std::min(count, sizeof piece), *offset);
  } while (read < 0 && errno == EINTR);
  if (read <= 0) return read;
  iovec part{piece, static_cast<std::size_t>(read)};
  const ssize_t n = Send(&part, 1, false);
  if (n > 0) *offset += n;
  return n;
}

void TlsConnectionIo::EndSending() {
  if (HandshakeDone()) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_WR);
}

}  // namespace orl
