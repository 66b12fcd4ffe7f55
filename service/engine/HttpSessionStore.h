#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service/engine/HttpSession.h"

namespace orl {

// Automatic HTTP sessions: a request that brings the cookie of a live session gets it back, any
// other request gets a new session. Sessions idle longer than the time-out are dropped. Any thread.
class HttpSessionStore {
 public:
  static constexpr const char* kCookieName = "ORLSESSIONID";

  explicit HttpSessionStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(1200000));

  // The live session of that identifier, or a new one (created is set then). Marks it used now.
  std::shared_ptr<HttpSession> Acquire(const std::string& id, bool* created = nullptr);
  std::size_t Count();

 private:
  void DropExpiredLocked(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<HttpSession>> sessions_;
};

}  // namespace orl
