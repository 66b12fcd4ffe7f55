#pragma once

#include <functional>
#include <string>
#include <utility>

#include <Poco/Net/Context.h>

#include "service/net/NetTimeouts.h"
#include "service/net/SslClientSetup.h"

namespace orl {

class Impersonation;
class Messenger;

// What the notification actions take from their surroundings; chosen by main (or by a test) and
// shared by every worker. The referenced services must outlive every action run. Read only while
// actions run, so any number of threads may use one environment at once.
struct ActionEnvironment {
  ActionEnvironment(Impersonation& impersonation, Messenger& messenger, std::string programFolder)
      : impersonation(impersonation), messenger(messenger), programFolder(std::move(programFolder)) {}

  Impersonation& impersonation;  // account switch around action types 3 to 6
  Messenger& messenger;          // delivery of network messages (action type 1)
  std::string programFolder;     // folder of the program file, ending with "/"; holds the TLS files

  // Pass phrase that opens the client key file of the TLS set-up.
  std::string sslKeyPassPhrase = kDefaultSslKeyPassPhrase;
  // Makes the client TLS context of one mail or HTTP action; throws (with the library's text) when
  // it cannot be set up. Unset: the shared client set-up (MakeSslClientContext) from
  // programFolder and sslKeyPassPhrase.
  std::function<Poco::Net::Context::Ptr()> makeSslContext;
  // User agent of HTTP actions. Empty: HttpUserAgent(), as the HTTP test sends it.
  std::string userAgent;
  // Time limits in milliseconds: opening a connection (TLS handshake included), each reply of a mail
  // server, each read of an HTTP response.
  int connectTimeoutMs = kConnectTimeoutMs;
  int mailReplyTimeoutMs = 30000;
  int httpReadTimeoutMs = kHttpReadTimeoutMs;

  // Webhook actions: the TLS client context that checks the server (unset: MakeVerifyingClientContext
  // with the system's trust store), the limit of one whole exchange in milliseconds, and the host
  // name in links to a test's page (empty: the first AllowedHosts entry, else this machine's name).
  std::function<Poco::Net::Context::Ptr()> makeVerifyingSslContext;
  int webhookTimeoutMs = 10000;
  std::string webHost;
};

}  // namespace orl
