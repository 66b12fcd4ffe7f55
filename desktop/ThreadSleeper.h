#pragma once

#include "desktop/Sleeper.h"

namespace orl {

// Sleeps the calling thread for real.
class ThreadSleeper final : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds pause) override;
};

}  // namespace orl
