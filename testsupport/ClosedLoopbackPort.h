#pragma once

namespace orl::testing {

// A TCP port on 127.0.0.1 that refuses connections for as long as this object lives: a socket is
// bound to it and never listens, so no other program can take the port meanwhile (unlike a port
// bound and released at once, which any outgoing connection may get as its source port).
// Port() is 0 when no socket could be bound. Any thread.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace orl::testing
