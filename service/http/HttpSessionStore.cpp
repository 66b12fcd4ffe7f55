/*
 * Keeps browser sessions in a map by identifier, next to a list of the same identifiers with the
 * least recently used in front. Acquire and Find first drop what has expired, then move the
 * session they return to the back of the list. Map and list change together under the store's
 * mutex, which also guards lastUsed_; a session's values are under its own lock instead.
 */
#include "service/http/HttpSessionStore.h"

#include <sys/random.h>

#include <cstdio>

namespace orl {

std::string HttpSession::Value(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

void HttpSession::SetValue(const std::string& name, const std::string& value) { values_[name] = value; }

// A capacity of 0 becomes 1, since otherwise Acquire would drop the session it had just added.
HttpSessionStore::HttpSessionStore(std::chrono::milliseconds timeout, std::size_t capacity)
    : timeout_(timeout), capacity_(capacity == 0 ? 1 : capacity) {}

namespace {
std::string NewSessionId() {
  unsigned char b[16] = {};
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked, so the loop goes on until all 16 are there.
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string id;
  char buf[3];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    id += buf;
  }
  return id;
}
}  // namespace

void HttpSessionStore::DropExpiredLocked(std::chrono::steady_clock::time_point now) {
  while (!useOrder_.empty()) {
    const auto it = sessions_.find(useOrder_.front());
    // The front is the longest idle, so the first session to keep ends the search.
    if (now - it->second.session->lastUsed_ <= timeout_ && sessions_.size() <= capacity_) break;
    sessions_.erase(it);
    useOrder_.pop_front();
  }
}

void HttpSessionStore::TouchLocked(Entry& entry, std::chrono::steady_clock::time_point now) {
  entry.session->lastUsed_ = now;
  // Splicing moves the node itself, so entry.use stays valid.
  useOrder_.splice(useOrder_.end(), useOrder_, entry.use);
}

std::shared_ptr<HttpSession> HttpSessionStore::Acquire(const std::string& id, bool* created) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard g(mu_);
  DropExpiredLocked(now);
  if (const auto it = sessions_.find(id); !id.empty() && it != sessions_.end()) {
    TouchLocked(it->second, now);
    if (created) *created = false;
    return it->second.session;
  }
  // An unknown identifier is not adopted: the new session gets its own.
  auto session = std::make_shared<HttpSession>(NewSessionId());
  session->lastUsed_ = now;
  useOrder_.push_back(session->Id());
  sessions_[session->Id()] = Entry{session, std::prev(useOrder_.end())};
  // With 10000 sessions kept, the new one makes 10001 and the front one goes; whoever still holds
  // its pointer can go on using it.
  DropExpiredLocked(now);  // keeps the store within its capacity
  if (created) *created = true;
  return session;
}

std::shared_ptr<HttpSession> HttpSessionStore::Find(const std::string& id) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard g(mu_);
  DropExpiredLocked(now);
  const auto it = sessions_.find(id);
  if (id.empty() || it == sessions_.end()) return nullptr;
  TouchLocked(it->second, now);
  return it->second.session;
}

std::size_t HttpSessionStore::Count() {
  std::lock_guard g(mu_);
  DropExpiredLocked(std::chrono::steady_clock::now());
  return sessions_.size();
}

}  // namespace orl
