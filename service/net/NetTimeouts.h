#pragma once

namespace orl {

// Time limits of client connections in milliseconds, shared by the probes and the actions.
inline constexpr int kConnectTimeoutMs = 10000;   // every TCP connect, TLS handshake included
inline constexpr int kHttpReadTimeoutMs = 30000;  // HTTP: each read of the response

}  // namespace orl
