/*
 * Keeps sessions in a map under one mutex and hands them out as shared pointers, so a request
 * still holding a session can go on using it after the map drops it. No timer runs: Acquire and
 * Count first sweep out expired entries under the lock, so what they then find or count is live.
 */
#include "service/engine/HttpSessionStore.h"

#include <sys/random.h>

#include <cstdio>

namespace orl {

std::string HttpSession::Value(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

void HttpSession::SetValue(const std::string& name, const std::string& value) { values_[name] = value; }

HttpSessionStore::HttpSessionStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

namespace {
std::string NewSessionId() {
  unsigned char b[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or fail when interrupted; the loop continues
  // until all 16 are filled.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string id;
  char buf[3];
  for (unsigned char c : b) {
    // Zero-padding keeps every identifier at 32 characters: byte 10 becomes "0a".
    std::snprintf(buf, sizeof buf, "%02x", c);
    id += buf;
  }
  return id;
}
}  // namespace

void HttpSessionStore::DropExpiredLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second->lastUsed_ > timeout_) it = sessions_.erase(it);
    else ++it;
  }
}

std::shared_ptr<HttpSession> HttpSessionStore::Acquire(const std::string& id, bool* created) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard g(mu_);
  DropExpiredLocked(now);
  if (const auto it = sessions_.find(id); !id.empty() && it != sessions_.end()) {
    it->second->lastUsed_ = now;
    if (created) *created = false;
    return it->second;
  }
  // An unknown or expired identifier is not adopted; the new session gets a fresh random one.
  auto session = std::make_shared<HttpSession>(NewSessionId());
  session->lastUsed_ = now;
  sessions_[session->Id()] = session;
  if (created) *created = true;
  return session;
}

std::size_t HttpSessionStore::Count() {
  std::lock_guard g(mu_);
  DropExpiredLocked(std::chrono::steady_clock::now());
  return sessions_.size();
}

}  // namespace orl
