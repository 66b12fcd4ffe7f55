#pragma once

namespace orl {

// Gives the pages of the calling thread's stack below its current frame back to the system; they
// come back zero-filled when the thread goes deep again. For a thread about to wait a long time
// (an idle worker of a pool that only grows), so that its deepest run does not stay resident. Does
// nothing on the process's main thread or when the stack cannot be found. Never fails.
void ReleaseUnusedStack();

}  // namespace orl
