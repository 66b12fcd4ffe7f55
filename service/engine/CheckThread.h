#pragma once

#include <chrono>
#include <functional>

namespace orl {

class TUtilityThread;
class TVTKernel;

// The loop of the check thread (install as KernelEnvironment::checkLoop): kernel.RunScheduler()
// about once a second until the thread is stopped.
void CheckThreadLoop(TVTKernel& kernel, TUtilityThread& thread);

// The loop itself, with any pass: state "starting" and an empty message; then per pass the state
// "performing periodic tests", the pass, the state "sleeping" and a sleep up to the next period
// (none when the pass took longer). A pass that throws sets the message "Utility Thread Exception: "
// + its text and the loop goes on. Passes start on a fixed grid of periods from the first one, so
// the small delays of waking up do not add up. Returns when the thread is stopped.
void RunCheckLoop(TUtilityThread& thread, const std::function<void()>& pass,
                  std::chrono::milliseconds period = std::chrono::milliseconds(1000));

}  // namespace orl
