#pragma once

#include <chrono>
#include <functional>

namespace orl {

class TUtilityThread;
class TVTKernel;

// How often the check thread makes a pass. A due second is run once however many passes fall into it
// (TestScheduler::IsDue), so several passes per second cost a little CPU and make sure the pass that
// reaches a test a few milliseconds early or late on one round never lets a due second go by.
inline constexpr std::chrono::milliseconds kSchedulerPassPeriod{250};

// The loop of the check thread (install as KernelEnvironment::checkLoop): kernel.RunScheduler()
// every kSchedulerPassPeriod until the thread is stopped.
void CheckThreadLoop(TVTKernel& kernel, TUtilityThread& thread);

// The loop itself, with any pass: state "starting" and an empty message; then per pass the state
// "performing periodic tests", the pass, the state "sleeping" and a sleep up to the next period
// (none when the pass took longer). A pass that throws sets the message "Utility Thread Exception: "
// + its text and the loop goes on. Passes start on a fixed grid of periods from the first one, so
// the small delays of waking up do not add up. Returns when the thread is stopped.
void RunCheckLoop(TUtilityThread& thread, const std::function<void()>& pass,
                  std::chrono::milliseconds period = std::chrono::milliseconds(1000));

}  // namespace orl
