#include "desktop/ThreadSleeper.h"

#include <thread>

namespace orl {

void ThreadSleeper::Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace orl
