/*
 * Admits body bytes against a fixed capacity with one atomic counter; each release lowers it and
 * may run the give-back callback.
 */
#include "service/http/BodyBudget.h"

namespace orl {

void BodyBudget::Reservation::Reset() {
  // Both fields are emptied before the release, so a second Reset gives nothing back twice.
  if (budget_) std::exchange(budget_, nullptr)->Release(std::exchange(bytes_, 0));
}

BodyBudget::Reservation BodyBudget::Reserve(std::size_t bytes) {
  std::size_t now = inFlight_.load(std::memory_order_relaxed);
  do {
    // Compared by subtraction because now + bytes could wrap: with capacity 100 and 70 in flight,
    // 40 is refused since 70 > 60.
    if (bytes > capacity_ || now > capacity_ - bytes) return {};
  } while (!inFlight_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return Reservation(this, bytes);
}

void BodyBudget::Release(std::size_t bytes) {
  const std::size_t left = inFlight_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  const std::size_t released = releasedSinceGiveBack_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (left != 0 || released < kGiveBackAfterBytes || !giveBack_) return;
  // One of the threads that drain the budget at about the same time gives the memory back.
  std::size_t expected = released;
  if (releasedSinceGiveBack_.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) giveBack_();
}

}  // namespace orl
