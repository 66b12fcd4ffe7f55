#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/Socket.h>

namespace orl {

// The overall time limit of one test run. While it is alive it is the current deadline of the
// creating thread; every TCP connection the run opens on that thread (ConnectStream, the HTTP test's
// sessions) is watched, and when the limit passes those connections are shut down, so that a peer
// that keeps sending, or trickles one reply forever, cannot hold a run beyond it. One timer thread
// of the process serves the deadlines of all runs (started with the first one). Created and
// destroyed by the runner on the thread that runs the test; Watch is called on that thread too.
class RunDeadline {
 public:
  explicit RunDeadline(std::chrono::milliseconds limit);
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // The deadline of the run on the calling thread, or null outside a run. Any thread.
  static RunDeadline* Current();

  // Watches a connected socket until the run ends (a duplicate of its descriptor is kept, so a socket
  // closed meanwhile is never confused with another). Shuts it down at once when the limit has
  // already passed. Never throws; the creating thread.
  void Watch(const Poco::Net::Socket& socket);

  // Whether the limit has passed. Any thread.
  bool Expired() const;

  // The detail text of a run that passed the limit: "The test did not finish within N seconds." (or "N ms" for a limit
  // that is no whole number of seconds).
  std::string Text() const;

 private:
  friend class RunDeadlineTimer;
  // The limit has passed: shuts the watched connections down. The timer thread.
  void Expire();

  const std::chrono::milliseconds limit_;
  const std::chrono::steady_clock::time_point deadline_;
  RunDeadline* previous_;
  mutable std::mutex mu_;
  bool expired_ = false;
  std::vector<int> watched_;  // duplicated descriptors
};

// Watches socket with the current run's deadline; nothing outside a run. The creating thread.
void WatchUntilRunDeadline(const Poco::Net::Socket& socket);

}  // namespace orl
