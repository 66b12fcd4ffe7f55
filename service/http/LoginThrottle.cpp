#include "service/http/LoginThrottle.h"

#include <algorithm>
#include <cmath>

namespace orl {

int LoginThrottle::RetryAfter(const std::string& address, double nowSeconds) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  const Entry& e = it->second;
  double until = e.lockedUntil;
  // The budget of all addresses is spent: one that failed in this window waits for the next one.
  if (GlobalBudgetSpentLocked(nowSeconds) && e.failures > 0 && nowSeconds - e.windowStart <= kWindowSeconds)
    until = std::max(until, globalWindowStart_ + kWindowSeconds);
  if (until <= nowSeconds) return 0;
  // Clock readings are fractions of a day: a thousandth of a second of rounding is not a second more.
  return std::max(1, static_cast<int>(std::ceil(until - nowSeconds - 0.001)));
}

bool LoginThrottle::GlobalBudgetSpentLocked(double nowSeconds) {
  if (nowSeconds - globalWindowStart_ > kWindowSeconds) {
    globalWindowStart_ = nowSeconds;
    globalFailures_ = 0;
  }
  return globalFailures_ >= kGlobalFailuresPerWindow;
}

void LoginThrottle::Failed(const std::string& address, double nowSeconds) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    MakeRoomLocked(nowSeconds);
    it = entries_.emplace(address, Entry()).first;
  }
  Entry& e = it->second;
  if (e.lockouts > 0 && nowSeconds - e.lastSeen > kForgetSeconds) e = Entry();
  e.lastSeen = nowSeconds;
  if (e.failures == 0 || nowSeconds - e.windowStart > kWindowSeconds) {
    e.windowStart = nowSeconds;
    e.failures = 0;
  }
  const bool budgetSpent = GlobalBudgetSpentLocked(nowSeconds);
  ++globalFailures_;
  if (++e.failures < kMaxFailures && !budgetSpent) return;
  ++e.lockouts;
  const double seconds = std::min(kMaxLockSeconds, kFirstLockSeconds * std::pow(2.0, std::min(e.lockouts - 1, 30)));
  e.lockedUntil = nowSeconds + seconds;
  e.failures = 0;
}

void LoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mu_);
  entries_.erase(address);
}

std::size_t LoginThrottle::Size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void LoginThrottle::MakeRoomLocked(double nowSeconds) {
  if (entries_.size() < capacity_) return;
  // Entries that no longer lock and whose failures and lock-outs have run out are worth nothing.
  std::erase_if(entries_, [nowSeconds](const auto& item) {
    const Entry& e = item.second;
    return e.lockedUntil <= nowSeconds &&
           (nowSeconds - e.lastSeen > kForgetSeconds || (e.lockouts == 0 && nowSeconds - e.windowStart > kWindowSeconds));
  });
  while (entries_.size() >= capacity_) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastSeen < b.second.lastSeen;
    });
    entries_.erase(oldest);
  }
}

}  // namespace orl
