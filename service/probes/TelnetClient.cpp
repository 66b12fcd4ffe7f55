#include "service/probes/TelnetClient.h"

#include <Poco/Exception.h>

#include "service/net/DeadlineSockets.h"

namespace orl {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
// Longest unterminated sub-negotiation kept while waiting for its end.
constexpr std::size_t kMaxSubnegotiation = 4096;

}  // namespace

TelnetClient::~TelnetClient() { Disconnect(); }

void TelnetClient::Connect(const std::string& host, int port, const Poco::Net::Context::Ptr& tls, int timeoutMs) {
  Disconnect();
  socket_ = ConnectStream(host, port, tls, timeoutMs);
  socket_.setBlocking(false);  // Pump only takes what has arrived
  open_ = true;
  Pump();
}

bool TelnetClient::Connected() {
  if (!open_) return false;
  try {
    if (!Pump()) Disconnect();
  } catch (const std::exception&) {
    Disconnect();
  }
  return open_;
}

void TelnetClient::Disconnect() {
  if (!open_) return;
  open_ = false;
  try {
    socket_.close();
  } catch (const std::exception&) {
  }
}

bool TelnetClient::Pump() {
  char buf[1024];
  for (;;) {
    int n = 0;
    try {
      n = socket_.receiveBytes(buf, sizeof buf);
    } catch (const Poco::TimeoutException&) {
      break;  // the TLS layer reports "nothing more for now" this way
    }
    if (n == 0) return false;  // the server closed
    if (n < 0) break;          // nothing more for now
    pending_.append(buf, static_cast<std::size_t>(n));
    std::string answer;
    std::size_t i = 0;
    while (i < pending_.size()) {
      if (static_cast<unsigned char>(pending_[i]) != kIac) {
        ++i;  // data is not looked at
        continue;
      }
      if (i + 1 >= pending_.size()) break;
      const auto cmd = static_cast<unsigned char>(pending_[i + 1]);
      if (cmd == kDo || cmd == kDont || cmd == kWill || cmd == kWont) {
        if (i + 2 >= pending_.size()) break;
        const char option = pending_[i + 2];
        if (cmd == kDo) answer += {static_cast<char>(kIac), static_cast<char>(kWont), option};
        if (cmd == kWill) answer += {static_cast<char>(kIac), static_cast<char>(kDont), option};
        i += 3;
      } else if (cmd == kSb) {
        const auto end = pending_.find({static_cast<char>(kIac), static_cast<char>(kSe)}, i + 2);
        if (end != std::string::npos) {
          i = end + 2;
        } else if (pending_.size() - i > kMaxSubnegotiation) {
          i = pending_.size();  // no real sub-negotiation is this long: the rest counts as data
        } else {
          break;
        }
      } else {
        i += 2;
      }
    }
    pending_.erase(0, i);
    if (!answer.empty()) socket_.sendBytes(answer.data(), static_cast<int>(answer.size()));
  }
  return true;
}

}  // namespace orl
