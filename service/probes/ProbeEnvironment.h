#pragma once

#include <string>

#include "service/net/NetTimeouts.h"
#include "service/net/SslClientSetup.h"
#include "service/platform/VolumeSpace.h"

namespace orl {

class Clock;
class IcmpEcho;
class ServiceManager;

// Port of DNS servers; the DNS Resolve test always queries it in production.
inline constexpr int kDnsPort = 53;
// Time limits of the network tests in milliseconds (those shared with the actions: NetTimeouts.h).
inline constexpr int kUdpReplyTimeoutMs = 10000;    // UDP probe and DNS query: wait for the reply
inline constexpr int kReplyTimeoutMs = 30000;       // FTP, POP3, SMTP, NNTP: each reply of the server
inline constexpr int kRunDeadlineMs = 120000;       // every run as a whole: then it fails

// What the test runner needs from outside the test record and the settings. main wires one in; tests
// build their own. Plain value; RunTest only reads it (the ICMP source may keep state of its own).
struct ProbeEnvironment {
  // Folder of the program, ending in "/": holds "IndyClientCrt.pem", "IndyClientKey.pem" and
  // "MorvantCACrt.pem".
  std::string programFolder;
  // Pass phrase that opens "IndyClientKey.pem".
  std::string sslKeyPassPhrase = kDefaultSslKeyPassPhrase;
  // Free-space query of the disk-space test (kind 0); unset means the system's (QueryVolumeSpace).
  VolumeSpaceQuery volumeSpace;
  // Service manager for the service-state test (kind 5); null makes that test fail with a detail text.
  ServiceManager* serviceManager = nullptr;
  // Source of ICMP echo replies for the ping test; null means the system's ICMP (SystemIcmpEcho).
  IcmpEcho* icmp = nullptr;
  // Clock of the certificate checks (days left, the moment a certificate is verified for) and of the
  // time a certificate was seen; null means the system's.
  const Clock* clock = nullptr;
  // File of the authorities an HTTP test with VERIFY_CERTIFICATE trusts; empty means the system's
  // (OpenSSL's default paths). Only tests change it.
  std::string trustedAuthoritiesFile;
  // Port the DNS Resolve test sends its query to; only tests change it.
  int dnsPort = kDnsPort;
  int connectTimeoutMs = kConnectTimeoutMs;
  int udpReplyTimeoutMs = kUdpReplyTimeoutMs;
  int httpReadTimeoutMs = kHttpReadTimeoutMs;
  int replyTimeoutMs = kReplyTimeoutMs;
  int runDeadlineMs = kRunDeadlineMs;
};

// env.clock, or the system's clock when it is null. Any thread.
const Clock& ProbeClock(const ProbeEnvironment& env);

}  // namespace orl
