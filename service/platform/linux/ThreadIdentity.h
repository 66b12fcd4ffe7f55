#pragma once

#include <sys/types.h>

#include <vector>

namespace orl {

// The identity a thread takes on for file and process access: effective (and so filesystem) user
// and group id, and the supplementary groups.
struct ThreadIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Switches the calling thread, and only it, to identity (raw setgroups/setresgid/setresuid system
// calls, which on Linux change the calling thread's credentials alone; the C library's wrappers would
// change every thread). The real and saved ids stay, so the thread can switch back. A thread already
// switched is switched back first. Returns false, with the thread unchanged, when the system refuses
// (the process lacks the right to change ids).
bool SwitchThreadIdentity(const ThreadIdentity& identity);

// Switches the calling thread back to the identity it had before SwitchThreadIdentity; nothing
// happens when it is not switched.
void RevertThreadIdentity();

// True while the calling thread is switched.
bool ThreadIdentityIsSwitched();

// The calling thread's effective ids and supplementary groups, as the kernel holds them for it.
uid_t ThreadEffectiveUid();
gid_t ThreadEffectiveGid();
std::vector<gid_t> ThreadGroups();

}  // namespace orl
