/*
 * Runs a pass, for CheckThreadLoop the kernel's RunScheduler, again and again at a steady period
 * until the thread is asked to stop, and turns exceptions into the thread's message so that they
 * do not end the loop.
 */
#include "service/engine/CheckThread.h"

#include <exception>
#include <string>

#include "service/engine/TUtilityThread.h"
#include "service/engine/TVTKernel.h"

namespace orl {

void RunCheckLoop(TUtilityThread& thread, const std::function<void()>& pass, std::chrono::milliseconds period) {
  using Steady = std::chrono::steady_clock;
  thread.SetState("starting");
  thread.SetMessage("");
  auto planned = Steady::now();
  while (!thread.StopRequested()) {
    thread.SetState("performing periodic tests");
    try {
      pass();
    } catch (const std::exception& e) {
      thread.SetMessage(std::string("Utility Thread Exception: ") + e.what());
    } catch (...) {
      thread.SetMessage("Utility Thread Exception: unknown error");
    }
    thread.SetState("sleeping");
    // Counts from the planned time, not from the end of the pass, so delays do not add up: with a
    // period of 1000 ms, a pass of 300 ms is followed by about 700 ms of sleep.
    planned += period;
    const auto now = Steady::now();
    if (planned <= now) {
      planned = now;  // the pass took longer than a period: the next one starts at once
      continue;
    }
    // The cast drops fractions of a millisecond; the extra one keeps the next pass from starting
    // before its planned time.
    if (!thread.SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(planned - now) +
                         std::chrono::milliseconds(1)))
      break;
  }
}

void CheckThreadLoop(TVTKernel& kernel, TUtilityThread& thread) {
  RunCheckLoop(thread, [&kernel] { kernel.RunScheduler(); }, kSchedulerPassPeriod);
}

}  // namespace orl
