/*
 * Gives the calling thread another effective user, group and group list and takes them back, with
 * raw system calls that touch this thread alone. A switch reverts an earlier one, copies the
 * present ids and groups, then changes groups, group id and user id. The copy reaches the
 * thread-local record once all three steps worked, and the revert reads it there, so both must run
 * on the same thread.
 */
#include "service/platform/linux/ThreadIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace orl {
namespace {

struct Saved {
  bool active = false;
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
};

thread_local Saved saved;

// An id of -1 tells setresuid and setresgid to keep that id, so the real and saved ids stay as
// they were.
constexpr auto kKeepUid = static_cast<uid_t>(-1);
constexpr auto kKeepGid = static_cast<gid_t>(-1);

bool SetGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}
bool SetEffectiveGid(gid_t gid) { return syscall(SYS_setresgid, kKeepGid, gid, kKeepGid) == 0; }
bool SetEffectiveUid(uid_t uid) { return syscall(SYS_setresuid, kKeepUid, uid, kKeepUid) == 0; }

}  // namespace

uid_t ThreadEffectiveUid() { return static_cast<uid_t>(syscall(SYS_geteuid)); }

gid_t ThreadEffectiveGid() { return static_cast<gid_t>(syscall(SYS_getegid)); }

std::vector<gid_t> ThreadGroups() {
  // Size 0 asks for the number of groups and writes nothing.
  const long n = syscall(SYS_getgroups, 0, nullptr);
  if (n <= 0) return {};
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const long got = syscall(SYS_getgroups, n, groups.data());
  groups.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return groups;
}

bool SwitchThreadIdentity(const ThreadIdentity& identity) {
  RevertThreadIdentity();
  Saved s;
  s.euid = ThreadEffectiveUid();
  s.egid = ThreadEffectiveGid();
  s.groups = ThreadGroups();
  // Groups and group id first, while the thread still has the right to change them.
  if (!SetGroups(identity.groups)) return false;
  if (!SetEffectiveGid(identity.gid)) {
    SetGroups(s.groups);
    return false;
  }
  // The old user id is still in force when this fails, so group id and groups can be put back.
  if (!SetEffectiveUid(identity.uid)) {
    SetEffectiveGid(s.egid);
    SetGroups(s.groups);
    return false;
  }
  s.active = true;
  saved = std::move(s);
  return true;
}

void RevertThreadIdentity() {
  if (!saved.active) return;
  // The user id first: it gives back the right to change the groups.
  SetEffectiveUid(saved.euid);
  SetEffectiveGid(saved.egid);
  SetGroups(saved.groups);
  saved = Saved{};
}

bool ThreadIdentityIsSwitched() { return saved.active; }

}  // namespace orl
