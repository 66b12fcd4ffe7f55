#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orl {

// Gives the pages of the calling thread's stack below its current frame back to the system; they
// come back zero-filled when the thread goes deep again. For a thread about to wait a long time
// (an idle worker of a pool that only grows), so that its deepest run does not stay resident. Does
// nothing on the process's main thread or when the stack cannot be found. Never fails.
void ReleaseUnusedStack();

// How long a pooled thread waits for work before it gives its unused stack back.
inline constexpr std::chrono::seconds kIdleBeforeStackRelease{10};

// cv.wait(lock, ready) for a pooled thread: once it has waited kIdleBeforeStackRelease it releases
// the lock, gives back its unused stack, and goes on waiting. lock must hold cv's mutex.
template <class Ready>
void WaitGivingBackStack(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
  if (cv.wait_for(lock, kIdleBeforeStackRelease, ready)) return;
  lock.unlock();
  ReleaseUnusedStack();
  lock.lock();
  cv.wait(lock, ready);
}

}  // namespace orl
