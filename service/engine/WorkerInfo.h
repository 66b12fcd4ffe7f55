#pragma once

#include <string>

namespace orl {

// What the thread-information page shows of one worker: a copy taken under the worker's lock.
struct WorkerInfo {
  bool Busy = false;        // a run is in progress (from its first step until the test is released)
  bool Idle = true;         // waiting for an assignment and not Busy
  std::string TestGUID;     // the test handed to the worker; empty when idle
  std::string TestName;     // its NAME at the time it was handed over
  std::string LastMessage;  // last detail or failure text of this worker
};

}  // namespace orl
