#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/http/HttpSession.h"

namespace orl {

// Automatic HTTP sessions: a request that brings the cookie of a live session gets it back, any
// other request gets a new session. Sessions idle longer than the time-out are dropped; beyond the
// capacity the least recently used session is dropped, so a flood of cookie-less requests cannot
// grow the store without bound. Sessions are kept in order of use, so expiry costs nothing per
// request beyond the sessions it drops. Any thread.
class HttpSessionStore {
 public:
  static constexpr const char* kCookieName = "ORLSESSIONID";
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit HttpSessionStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(1200000),
                            std::size_t capacity = kDefaultCapacity);

  // The live session of that identifier, or a new one (created is set then). Marks it used now.
  std::shared_ptr<HttpSession> Acquire(const std::string& id, bool* created = nullptr);
  // The live session of that identifier, marked used now; null when there is none (nothing is created).
  std::shared_ptr<HttpSession> Find(const std::string& id);
  std::size_t Count();

 private:
  struct Entry {
    std::shared_ptr<HttpSession> session;
    std::list<std::string>::iterator use;  // position in useOrder_
  };
  void DropExpiredLocked(std::chrono::steady_clock::time_point now);
  void TouchLocked(Entry& entry, std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds timeout_;
  std::size_t capacity_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
  std::list<std::string> useOrder_;  // least recently used first
};

}  // namespace orl
