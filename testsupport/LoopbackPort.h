#pragma once

namespace orl::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released). Any thread.
int FreeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1:port. Any thread.
bool LoopbackAccepts(int port);

}  // namespace orl::testing
