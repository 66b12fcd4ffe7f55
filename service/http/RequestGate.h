#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace orl {

// Counts the HTTP requests being answered, so the kernel's stop can wait for them before the test
// list, the sessions and the database go. Held through std::shared_ptr by the request handler
// factory as well, so a connection thread that outlives the kernel still finds it. Any thread.
class RequestGate {
 public:
  // Admits one request: true when it is counted (call Leave when it is answered); false once Close
  // has begun, and the request must then be answered without touching the kernel.
  bool Enter() {
    std::lock_guard g(mu_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  // Ends one request admitted by Enter.
  void Leave() {
    std::lock_guard g(mu_);
    --running_;
    if (running_ == 0) idle_.notify_all();
  }
  // Admits no further request and waits until every admitted one has left or limit has passed.
  // Returns how many are still running then (0 when all have left).
  std::size_t CloseAndWait(std::chrono::milliseconds limit) {
    return CloseAndWaitUntil(std::chrono::steady_clock::now() + limit);
  }
  // The same with a time point as the limit.
  std::size_t CloseAndWaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock g(mu_);
    closed_ = true;
    idle_.wait_until(g, deadline, [&] { return running_ == 0; });
    return running_;
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace orl
