#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace orl {

// How the web server moves a connection's bytes: straight on the socket (PlainConnectionIo) or
// through TLS (TlsConnectionIo). Everything above it (heads, bodies, answers, limits) is the same
// for both. Every call is non-blocking. Used by one thread at a time: the front end's waiting thread,
// or the request thread that has the connection.
class HttpConnectionIo {
 public:
  virtual ~HttpConnectionIo() = default;

  // Reads up to length bytes. Returns the count read; 0 when the peer has finished; -1 with errno
  // EAGAIN when nothing can be read now, any other errno when the connection failed.
  virtual ssize_t Receive(char* data, std::size_t length) = 0;
  // Sends what the connection takes now of the parts, in order. more: more bytes follow at once (a
  // file after the head). Returns the count sent, or -1 with errno as Receive.
  virtual ssize_t Send(const iovec* parts, int count, bool more) = 0;
  // Sends up to count bytes of the open file from *offset on, advancing it. Returns the count sent;
  // 0 at the file's end; -1 with errno as Receive.
  virtual ssize_t SendFile(int file, off_t* offset, std::size_t count) = 0;
  // Ends the sending side (after the last answer); what the peer still sends can be read.
  virtual void EndSending() = 0;
  // True when the last call that found the connection blocked waits for it to become writable
  // rather than readable (a TLS handshake's reply that did not fit).
  virtual bool WaitsForWritable() const { return false; }
  // True for a TLS connection.
  virtual bool Secure() const = 0;
};

}  // namespace orl
