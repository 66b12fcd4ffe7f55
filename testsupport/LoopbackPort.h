#pragma once

#include <chrono>
#include <string>

namespace orl::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released). Another program may take
// it before the caller does: to start a server use a port it bound itself (ORL: ORL_PORT_FILE with
// ORL_HTTP_PORT=0, see ReadPortFile), for a port that refuses use ClosedLoopbackPort. Any thread.
int FreeLoopbackPort();

// The port a started ORL wrote to its port file (ORL_PORT_FILE), waiting up to limit for the file
// to appear; 0 when it did not or holds no port. Any thread.
int ReadPortFile(const std::string& path, std::chrono::milliseconds limit);

// True when something accepts TCP connections on 127.0.0.1:port. Any thread.
bool LoopbackAccepts(int port);

}  // namespace orl::testing
