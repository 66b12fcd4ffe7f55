#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orl {

// Failed log-ins per client address. After kMaxFailures failures within kWindowSeconds an address is
// locked out for kFirstLockSeconds, doubled with every further lock-out of that address (at most
// kMaxLockSeconds); a correct log-in forgets the address. Besides, all addresses together have a
// budget of kGlobalFailuresPerWindow failures per window: once it is spent, an address that failed in
// the window waits until the window ends, and the first failure of any other address locks it out at
// once, so many addresses gain an attacker no speed; an address that has not failed is still checked,
// so its correct log-in passes. Times are seconds on the service's clock.
// The table holds at most `capacity` addresses: entries with nothing left to remember are dropped
// first, then the longest unused. Any thread.
class LoginThrottle {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr double kWindowSeconds = 60;
  static constexpr double kFirstLockSeconds = 60;
  static constexpr double kMaxLockSeconds = 3600;
  static constexpr double kForgetSeconds = 86400;  // lock-outs count up again after a quiet day
  static constexpr std::size_t kDefaultCapacity = 10000;
  static constexpr int kGlobalFailuresPerWindow = 30;

  explicit LoginThrottle(std::size_t capacity = kDefaultCapacity) : capacity_(capacity > 0 ? capacity : 1) {}

  // Whole seconds (at least 1) until the address may try again, or 0 when it is not locked out.
  int RetryAfter(const std::string& address, double nowSeconds);
  // Counts a failed log-in of the address; locks it out when this was one too many.
  void Failed(const std::string& address, double nowSeconds);
  // A correct log-in: the address is forgotten.
  void Succeeded(const std::string& address);
  std::size_t Size();

 private:
  struct Entry {
    double windowStart = 0;  // first failure of the current window
    int failures = 0;        // failures in the current window
    double lockedUntil = 0;
    int lockouts = 0;
    double lastSeen = 0;
  };
  void MakeRoomLocked(double nowSeconds);
  // Whether the failures of all addresses in the current window have spent the budget.
  bool GlobalBudgetSpentLocked(double nowSeconds);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t capacity_;
  double globalWindowStart_ = 0;
  int globalFailures_ = 0;
};

}  // namespace orl
