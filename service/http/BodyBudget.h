#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace orl {

// The bytes of request bodies that all connections together may hold at once. A connection reserves
// a body's announced length before reading it and gives it back when its request is done, so a burst
// of large bodies is refused (503) instead of growing the process without bound. When the bodies in
// flight fall to none after many bytes were given back, giveBack runs (main hands the allocator's trim
// in), so the memory of a burst returns to the system. Any thread.
class BodyBudget {
 public:
  // A reservation of bytes; gives them back when destroyed. Empty (false) when nothing was reserved.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        Reset();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { Reset(); }
    explicit operator bool() const { return budget_ != nullptr; }
    // Gives the bytes back now.
    void Reset();

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Bytes given back after which the drained budget calls giveBack.
  static constexpr std::size_t kGiveBackAfterBytes = 4u << 20;

  // capacity: the bytes all reservations together may hold. giveBack may be empty.
  explicit BodyBudget(std::size_t capacity, std::function<void()> giveBack = {})
      : capacity_(capacity), giveBack_(std::move(giveBack)) {}

  // Reserves bytes; an empty reservation when they do not fit beside those in flight.
  Reservation Reserve(std::size_t bytes);
  // The bytes reserved now.
  std::size_t InFlight() const { return inFlight_.load(std::memory_order_relaxed); }

 private:
  void Release(std::size_t bytes);

  const std::size_t capacity_;
  std::function<void()> giveBack_;
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::size_t> releasedSinceGiveBack_{0};
};

}  // namespace orl
