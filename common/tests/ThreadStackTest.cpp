#include "common/ThreadStack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace orl {
namespace {

// Touches about 256 KiB of stack below the caller and returns the address of its deepest buffer.
__attribute__((noinline)) std::uintptr_t GoDeep(int levels) {
  volatile char buffer[16 * 1024];
  std::memset(const_cast<char*>(buffer), levels, sizeof buffer);
  if (levels == 0) return reinterpret_cast<std::uintptr_t>(&buffer[0]);
  const std::uintptr_t deepest = GoDeep(levels - 1);
  return deepest + buffer[levels % sizeof buffer] * 0;  // keeps the frame from being folded away
}

bool Resident(std::uintptr_t address) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char in = 0;
  if (::mincore(reinterpret_cast<void*>(address & ~(page - 1)), page, &in) != 0) return false;
  return (in & 1) != 0;
}

TEST(ThreadStack, AnIdleThreadGivesBackWhatItsDeepestRunTouchedAndCanGoDeepAgain) {
  bool before = false, after = true;
  std::uintptr_t again = 0;
  std::thread([&] {
    const std::uintptr_t deepest = GoDeep(16);
    before = Resident(deepest);
    ReleaseUnusedStack();
    after = Resident(deepest);
    again = GoDeep(16);  // the pages come back, zero-filled, and the thread goes on
  }).join();
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_NE(again, 0u);
}

TEST(ThreadStack, TheMainThreadIsLeftAlone) {
  // gtest runs tests on the process's main thread, whose stack the thread attributes do not describe.
  const std::uintptr_t deepest = GoDeep(4);
  ReleaseUnusedStack();
  EXPECT_TRUE(Resident(deepest));
}

}  // namespace
}  // namespace orl
