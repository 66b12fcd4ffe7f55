#pragma once

#include <chrono>
#include <cstddef>

namespace orl {

// Limits and pauses of the worker pool. The defaults are the service's; tests shorten them.
struct WorkerPoolOptions {
  std::size_t maxWorkers = 100;                      // the pool never grows beyond this
  std::chrono::milliseconds startDelay{100};         // a woken worker waits this long before its run
  std::chrono::milliseconds fullPoolWait{100};       // step of the wait for a free worker when full
  std::chrono::milliseconds stopGrace{10000};        // how long a stop waits for running workers
};

}  // namespace orl
