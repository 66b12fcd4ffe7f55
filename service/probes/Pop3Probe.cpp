#include <cmath>
#include <cstdio>

#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/POP3ClientSession.h>
#include <Poco/String.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/ProbeText.h"
#include "service/probes/ProtocolProbes.h"

namespace orl {
namespace {

// Header fields read per message; more than enough for real mail, small enough to bound the work.
constexpr int kHeaderFieldLimit = 1000;

// States of the mailbox check.
constexpr int kNotConnected = 10;
constexpr int kConnected = 100;
constexpr int kTextFound = 20;
constexpr int kTextNotFound = 200;
constexpr int kCountExceeded = 30;
constexpr int kCountWithin = 300;

// The address part of a From field: what stands between < and >, else the field trimmed.
std::string SenderAddress(const std::string& from) {
  const auto open = from.rfind('<');
  if (open != std::string::npos) {
    const auto close = from.find('>', open);
    if (close != std::string::npos) return Poco::trim(from.substr(open + 1, close - open - 1));
  }
  return Poco::trim(from);
}

// Whether a failed command was answered "-ERR" (Poco puts the reply after the message).
bool RefusedByServer(const Poco::Net::POP3Exception& e) { return e.message().find(": -ERR") != std::string::npos; }

std::string FormatWhole(double value) {
  const double rounded = std::round(value);
  if (rounded == 0) return "0";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", rounded);
  return buf;
}

}  // namespace

ProbeResult Pop3Probe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const Poco::Net::Context::Ptr& tls = request.tls;
  int state = kNotConnected;
  try {
    Poco::Net::StreamSocket socket = ConnectStream(t.ADDRESS, t.PORT, tls, env.connectTimeoutMs);
    Poco::Net::POP3ClientSession pop(socket);
    pop.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(env.replyTimeoutMs) * 1000));
    pop.login(t.USERNAME, t.PASSWORD);  // greeting, USER, PASS
    state = kConnected;
    const int count = pop.messageCount();  // STAT
    if (t.FAILCON == 1 || t.FAILCON == 2) {
      std::string joined;
      for (int n = 1; n <= count; ++n) {
        try {
          Poco::Net::MessageHeader header;
          header.setFieldLimit(kHeaderFieldLimit);
          pop.retrieveHeader(n, header);  // TOP n 0; MIME encoded-words arrive decoded to UTF-8
          const std::string text =
              t.FAILCON == 1 ? header.get("Subject", "") : SenderAddress(header.get("From", ""));
          if (!joined.empty()) joined += "\r\n";
          joined += text;
        } catch (const Poco::Net::POP3Exception& e) {
          // A message the server refuses (-ERR) is skipped; anything else (the connection closed, a
          // broken reply) ends the check, so a server that claims more messages than it serves cannot
          // keep the run going.
          if (!RefusedByServer(e)) throw;
        }
      }
      state = LowerText(joined).find(LowerText(t.FAILCON_TEXT_VALUE)) != std::string::npos ? kTextFound : kTextNotFound;
    } else if (t.FAILCON == 3) {
      state = count > t.FAILCON_VALUE ? kCountExceeded : kCountWithin;
    }
    try {
      pop.close();  // QUIT
    } catch (const std::exception&) {
    }
  } catch (const std::exception& e) {
    // The mailbox could not be read, so no condition on its contents could be judged either.
    return {1, FailureText(e)};
  }

  // Plain text: the pages escape the detail text where they show it.
  const std::string& text = t.FAILCON_TEXT_VALUE;
  switch (t.FAILCON) {
    case 0:
      if (state == kConnected) return {0, std::nullopt};
      return {1, "Could not connect"};
    case 1:
      if (state == kTextNotFound) return {0, std::nullopt};
      return {1, "Subject of an email contained " + text};
    case 2:
      if (state == kTextNotFound) return {0, std::nullopt};
      return {1, "Sender of an email contained " + text};
    case 3:
      if (state == kCountWithin) return {0, std::nullopt};
      return {1, "Email count in mailbox exceeded '" + FormatWhole(t.FAILCON_VALUE) + "'"};
    default:
      return {0, std::nullopt};
  }
}

}  // namespace orl
