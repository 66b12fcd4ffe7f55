/*
 * Turns each operation into one system call on the descriptor, repeated only when a signal
 * interrupted it. Short counts, 0 and -1 with errno reach the caller unchanged.
 */
#include "service/http/PlainConnectionIo.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

namespace orl {

ssize_t PlainConnectionIo::Receive(char* data, std::size_t length) {
  ssize_t n;
  do {
    n = ::recv(fd_, data, length, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PlainConnectionIo::Send(const iovec* parts, int count, bool more) {
  if (count <= 0) return 0;
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<std::size_t>(count);
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a connection closed by the peer fail with EPIPE instead of raising
    // SIGPIPE, which would by default end the process.
    n = ::sendmsg(fd_, &message, (more ? MSG_MORE : 0) | MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PlainConnectionIo::SendFile(int file, off_t* offset, std::size_t count) {
  ssize_t n;
  do {
    // The kernel advances *offset by what it sent and leaves the file's own position alone.
    n = ::sendfile(fd_, file, offset, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

void PlainConnectionIo::EndSending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace orl
