/*
 * Keeps one built answer and hands out shared pointers to it; build runs outside the lock, so a
 * slow one does not hold up callers that can use the kept bytes.
 */
#include "service/web/KeptBytes.h"

namespace orl {

std::shared_ptr<const std::string> KeptBytes::Get(const void* list, std::uint64_t count, bool monitoringOn,
                                                   double nowSeconds, const Rules& rules,
                                                   const std::function<std::string()>& build) {
  {
    std::lock_guard g(mu_);
    if (bytes_ && list_ == list) {
      const double age = nowSeconds - builtAt_;
      const bool unchanged = changeCount_ == count && monitoringOn_ == monitoringOn;
      // A negative age means the clock went back: the bytes then count as aged, if maxAge is set.
      const bool aged = rules.maxAge > 0 && (age >= rules.maxAge || age < 0);
      const bool tooSoon = rules.minInterval > 0 && age >= 0 && age < rules.minInterval;
      if ((unchanged && !aged) || tooSoon) return bytes_;
    }
  }
  auto bytes = std::make_shared<const std::string>(build());
  std::lock_guard g(mu_);
  // For the same list, a slower build with a lower count must not replace newer bytes; its caller
  // still gets its own.
  if (!bytes_ || count >= changeCount_ || list_ != list) {
    list_ = list;
    changeCount_ = count;
    monitoringOn_ = monitoringOn;
    builtAt_ = nowSeconds;
    bytes_ = bytes;
  }
  return bytes;
}

}  // namespace orl
