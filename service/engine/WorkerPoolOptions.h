#pragma once

#include <chrono>
#include <cstddef>

namespace orl {

class MaintenanceCalendar;
class PauseSleeper;

// Limits and pauses of the worker pool. The defaults are the service's; tests shorten them.
struct WorkerPoolOptions {
  std::size_t maxWorkers = 100;                // the pool never grows beyond this
  // A woken worker waits this long before its run (Settings\WorkerStartDelay; the kernel sets it from
  // the settings with WorkerPool::SetStartDelay).
  std::chrono::milliseconds startDelay{0};
  std::chrono::milliseconds fullPoolWait{100};  // longest step of the wait for a free worker when full
  // How long a stop waits for running workers (and for running requests, within the same time).
  // Less than 10 s, so that the rest of the stop fits into the 10 s a stop may take.
  std::chrono::milliseconds stopGrace{8000};
  PauseSleeper* sleeper = nullptr;  // takes the start delay; null: the real one
  // The windows during which a test's actions are held back; null: none. Must outlive the pool's workers.
  const MaintenanceCalendar* maintenance = nullptr;
};

}  // namespace orl
