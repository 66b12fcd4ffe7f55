#include "service/net/RunDeadline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>

namespace orl {

// The one thread that expires the deadlines of all runs, earliest first. It sleeps until the
// earliest deadline and is woken only when a new one comes before it. It lives as long as the
// process (never destroyed, so a worker left running at exit still finds it).
class RunDeadlineTimer {
 public:
  static RunDeadlineTimer& Instance() {
    static RunDeadlineTimer* timer = new RunDeadlineTimer;  // never freed: see above
    return *timer;
  }

  void Add(RunDeadline* d) {
    bool sooner;
    {
      std::lock_guard g(mu_);
      pending_.emplace(d->deadline_, d);
      sooner = d->deadline_ < wakeAt_;
    }
    if (sooner) cv_.notify_one();
  }

  // After Remove the timer never touches d again (an expiry under way has finished).
  void Remove(RunDeadline* d) {
    std::lock_guard g(mu_);
    auto [first, last] = pending_.equal_range(d->deadline_);
    for (auto it = first; it != last; ++it)
      if (it->second == d) {
        pending_.erase(it);
        return;
      }
  }

 private:
  RunDeadlineTimer() { std::thread([this] { Loop(); }).detach(); }

  // The thread wakes by itself at wakeAt_: at the earliest deadline, or after kIdleWake with none. A
  // new deadline wakes it only when it comes sooner, so a run that starts while no other run is pending
  // (every run, on a quiet service) costs the timer no wake-up.
  static constexpr std::chrono::seconds kIdleWake{60};

  void Loop() {
    std::unique_lock g(mu_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (pending_.empty()) {
        wakeAt_ = now + kIdleWake;
        cv_.wait_until(g, wakeAt_);
        continue;
      }
      const auto first = pending_.begin();
      // A copy: the entry may be removed while this thread waits, and the wait reads the time again.
      const auto when = first->first;
      if (now < when) {
        wakeAt_ = when;
        cv_.wait_until(g, when);
        continue;
      }
      RunDeadline* d = first->second;
      pending_.erase(first);
      d->Expire();  // under the lock: Remove waits for it
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, RunDeadline*> pending_;
  std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::min();  // not yet waiting
};

namespace {

thread_local RunDeadline* current = nullptr;

}  // namespace

RunDeadline::RunDeadline(std::chrono::milliseconds limit)
    : limit_(limit), deadline_(std::chrono::steady_clock::now() + limit), previous_(current) {
  current = this;
  RunDeadlineTimer::Instance().Add(this);
}

RunDeadline::~RunDeadline() {
  RunDeadlineTimer::Instance().Remove(this);
  for (int fd : watched_) ::close(fd);
  current = previous_;
}

RunDeadline* RunDeadline::Current() { return current; }

void RunDeadline::Watch(const Poco::Net::Socket& socket) {
  const int fd = socket.impl()->sockfd();
  if (fd < 0) return;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  std::lock_guard g(mu_);
  watched_.push_back(copy);
  if (expired_) ::shutdown(copy, SHUT_RDWR);
}

bool RunDeadline::Expired() const {
  std::lock_guard g(mu_);
  return expired_;
}

std::string RunDeadline::Text() const {
  const auto ms = limit_.count();
  const std::string span = ms == 1000     ? std::string("1 second")
                           : ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                            : std::to_string(ms) + " ms";
  return "The test did not finish within " + span + ".";
}

void RunDeadline::Expire() {
  std::lock_guard g(mu_);
  expired_ = true;
  for (int fd : watched_) ::shutdown(fd, SHUT_RDWR);  // blocked reads and writes of the run return
}

void WatchUntilRunDeadline(const Poco::Net::Socket& socket) {
  if (RunDeadline* deadline = RunDeadline::Current()) deadline->Watch(socket);
}

}  // namespace orl
