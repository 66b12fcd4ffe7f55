#pragma once

#include <chrono>
#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace orl {

// Opens a TCP connection to host:port within timeoutMs (name resolution first). With a TLS context
// the handshake follows at once, under the same time limit, and the returned socket is a
// SecureStreamSocket (server name sent, no certificate check). Inside a test run the connection is
// shut down when the run's overall deadline passes (RunDeadline). Throws Poco::Exception on any failure.
// Any thread.
Poco::Net::StreamSocket ConnectStream(const std::string& host, int port, const Poco::Net::Context::Ptr& tls,
                                      int timeoutMs);

// Waits until deadline for one datagram on a connected UDP socket and stores it in data. Returns
// false when nothing arrived in time; throws Poco::Exception when the network reports an error for the
// exchange (for example ConnectionRefusedException for an unreachable port).
bool ReceiveDatagram(Poco::Net::DatagramSocket& socket, std::string& data,
                     std::chrono::steady_clock::time_point deadline);

// "No reply within N ms.": the text of a UDP exchange that timed out.
std::string NoReplyText(int timeoutMs);

}  // namespace orl
