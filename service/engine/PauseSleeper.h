#pragma once

#include <chrono>

namespace orl {

// Waits out the engine's configured pauses: after a write on the main thread and before a worker
// starts its run. Injected so that tests take the pauses on a fake clock. Any thread.
class PauseSleeper {
 public:
  virtual ~PauseSleeper() = default;
  // Returns after the pause (at once for a pause of 0 or less). The calling thread only.
  virtual void Sleep(std::chrono::milliseconds pause) = 0;

  // The real one: sleeps the calling thread. Lives for the whole process.
  static PauseSleeper& System();
};

}  // namespace orl
