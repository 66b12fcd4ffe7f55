/*
 * Limits a run's time by shutting down its sockets from a helper thread. The constructor publishes
 * the object through a thread-local pointer, so connection code on the same thread can register
 * sockets through WatchUntilRunDeadline. Loop sleeps until the run ends or the deadline passes,
 * and mu_ guards the state both threads share.
 */
#include "service/probes/RunDeadline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orl {
namespace {

thread_local RunDeadline* current = nullptr;

}  // namespace

RunDeadline::RunDeadline(std::chrono::milliseconds limit)
    : limit_(limit), deadline_(std::chrono::steady_clock::now() + limit), previous_(current) {
  current = this;
  thread_ = std::thread([this] { Loop(); });
}

RunDeadline::~RunDeadline() {
  {
    std::lock_guard g(mu_);
    done_ = true;
  }
  cv_.notify_all();
  // Joining first ensures that Loop no longer uses the descriptors closed below.
  thread_.join();
  for (int fd : watched_) ::close(fd);
  current = previous_;
}

RunDeadline* RunDeadline::Current() { return current; }

void RunDeadline::Watch(const Poco::Net::Socket& socket) {
  const int fd = socket.impl()->sockfd();
  if (fd < 0) return;
  // The duplicate refers to the same connection but stays valid after the probe closes its own
  // descriptor, so shutdown cannot hit a reused number.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  std::lock_guard g(mu_);
  watched_.push_back(copy);
  // A socket registered after expiry is cut at once, as Loop has already finished.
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

void RunDeadline::Loop() {
  std::unique_lock g(mu_);
  if (cv_.wait_until(g, deadline_, [this] { return done_; })) return;
  expired_ = true;
  for (int fd : watched_) ::shutdown(fd, SHUT_RDWR);  // blocked reads and writes of the run return
}

void WatchUntilRunDeadline(const Poco::Net::Socket& socket) {
  if (RunDeadline* deadline = RunDeadline::Current()) deadline->Watch(socket);
}

}  // namespace orl
