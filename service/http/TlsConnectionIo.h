#pragma once

#include <memory>

#include "service/http/HttpConnectionIo.h"
#include "service/http/TlsServerContext.h"

typedef struct ssl_st SSL;

namespace orl {

// A connection's bytes through TLS on its non-blocking socket, as the server side. The handshake
// happens in the first calls to Receive (it counts against the head's deadline like any other byte
// of the head); a handshake reply that does not fit sets WaitsForWritable. Files are read and
// encrypted piece by piece. Owns its TLS state, not the descriptor. Thread rules of HttpConnectionIo.
class TlsConnectionIo : public HttpConnectionIo {
 public:
  // Throws std::runtime_error when no TLS state can be made (out of memory).
  TlsConnectionIo(std::shared_ptr<const TlsServerContext> context, int fd);
  ~TlsConnectionIo() override;
  TlsConnectionIo(const TlsConnectionIo&) = delete;
  TlsConnectionIo& operator=(const TlsConnectionIo&) = delete;

  // Reads until length bytes or nothing more is there (TLS keeps whole records: a short read means
  // drained). A failed handshake or a broken record fails with errno EPROTO.
  ssize_t Receive(char* data, std::size_t length) override;
  ssize_t Send(const iovec* parts, int count, bool more) override;
  ssize_t SendFile(int file, off_t* offset, std::size_t count) override;
  // Sends close_notify (once the handshake is done), then shuts the socket for sending.
  void EndSending() override;
  bool WaitsForWritable() const override { return waitsForWritable_; }
  bool Secure() const override { return true; }

  // True once the handshake has finished (tests).
  bool HandshakeDone() const;

 private:
  // Maps a failed TLS call's result to -1 and errno (EAGAIN, EPROTO, ECONNRESET) or 0 at a clean end.
  ssize_t Failed(int result);

  std::shared_ptr<const TlsServerContext> context_;
  SSL* ssl_ = nullptr;
  int fd_;
  bool waitsForWritable_ = false;
};

}  // namespace orl
