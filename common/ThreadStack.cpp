#include "common/ThreadStack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orl {

void ReleaseUnusedStack() {
  // The main thread's stack grows on demand and is not described by the thread attributes.
  if (::getpid() == static_cast<pid_t>(::gettid())) return;
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  const bool found = ::pthread_attr_getstack(&attr, &low, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!found) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto bottom = (reinterpret_cast<std::uintptr_t>(low) + page - 1) & ~(page - 1);
  // What this frame and the madvise call below it still use, with the red zone, stays.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t keep = 1024;
  if (frame < bottom + keep) return;
  const auto top = (frame - keep) & ~(page - 1);
  if (top <= bottom) return;
  ::madvise(reinterpret_cast<void*>(bottom), top - bottom, MADV_DONTNEED);
}

}  // namespace orl
