#pragma once

#include <chrono>

namespace orl {

// Pauses the calling thread. Injected wherever a desktop program waits, so tests run without sleeping.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns after the pause; the calling thread only.
  virtual void Sleep(std::chrono::milliseconds pause) = 0;
};

}  // namespace orl
