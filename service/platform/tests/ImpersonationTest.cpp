/*
 * Tests how a thread takes on another account and gives it back, from the account name rule up to
 * a log on through the system's PAM. The rule tests work with a recording lambda and a fake, while
 * the later ones change real thread ids and skip without root. Each real switch runs on a thread
 * of its own, so the main thread stays root and can clean up. Results go into variables of the
 * test and are mostly compared after the join, and latches hold threads in the switched state
 * while others look.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>

#include "service/platform/AccountName.h"
#include "service/platform/ScopedLogOn.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/platform/linux/PamImpersonation.h"
#include "service/platform/linux/ThreadIdentity.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

// The struct is copied, but its string pointers still lead into storage that the next getpwnam may
// overwrite. The tests here use just the numeric ids.
std::optional<passwd> Account(const char* name) {
  const passwd* p = getpwnam(name);
  if (!p) return std::nullopt;
  return *p;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function the
// test would carry on.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "switching a thread to another account needs root; running as uid " << geteuid()

// ---- the domain rule and the account rule of the callers (no system needed) ----

TEST(AccountRuleTest, DomainRuleAndRetry) {
  // A name is split at its first backslash: "CORP\dept\bob" gives domain "CORP" and user
  // "dept\bob". When that attempt fails, a second one follows with the same user and an empty
  // domain.
  struct Case {
    const char* account;
    bool firstSucceeds;
    std::vector<std::string> attempts;  // "domain|user"
  } cases[] = {
      {"alice", false, {"|alice"}},
      {"alice", true, {"|alice"}},
      {"CORP\\alice", true, {"CORP|alice"}},
      {"CORP\\alice", false, {"CORP|alice", "|alice"}},
      {"CORP\\dept\\bob", false, {"CORP|dept\\bob", "|dept\\bob"}},
      {"\\alice", false, {"|alice"}},  // an empty domain is not retried
      {"", false, {"|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    std::vector<std::string> attempts;
    const bool ok = LogOnWithDomainRetry(c.account, [&](const std::string& domain, const std::string& user) {
      attempts.push_back(domain + "|" + user);
      // The answer is the same for both attempts, so a false row fails twice and the overall
      // result equals firstSucceeds.
      return c.firstSucceeds;
    });
    EXPECT_EQ(ok, c.firstSucceeds);
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST(AccountRuleTest, ScopedLogOnChoosesTheAccountAndAlwaysReverts) {
  // A given user wins over the default, even when it is a single blank. The default counts if it
  // holds more than blanks, and it is passed on untrimmed: "  svc " is logged as "logon   svc ".
  // With neither there is no log on and so no revert.
  struct Case {
    const char* user;
    const char* defaultUser;
    std::vector<std::string> calls;
  } cases[] = {
      {"alice", "", {"logon alice", "revert"}},
      {"alice", "svc", {"logon alice", "revert"}},
      {"", "svc", {"logon svc", "revert"}},
      {"", "  svc ", {"logon   svc ", "revert"}},
      {"", "   ", {}},
      {"", "", {}},
      {" ", "", {"logon  ", "revert"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "' default '" + c.defaultUser + "'");
    FakeImpersonation fake;
    // The fake knows alice alone, yet the rows for svc and the blank user expect a revert too, so
    // the revert does not depend on a known account.
    fake.AddAccount("alice", "pw");
    { ScopedLogOn scope(fake, c.user, "pw", c.defaultUser, "dpw"); }
    std::vector<std::string> calls;
    for (const auto& call : fake.Calls()) calls.push_back(call.what);
    EXPECT_EQ(calls, c.calls);
  }
  FakeImpersonation fake;
  fake.AddAccount("alice", "pw");
  try {
    ScopedLogOn scope(fake, "alice", "pw");
    EXPECT_EQ(fake.CurrentAccount(), "alice");
    // Unwinding destroys scope before the handler runs, so the account has to be empty again after
    // the catch.
    throw std::runtime_error("the test failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fake.CurrentAccount(), "");
}

// ---- the per-thread identity switch ----

TEST(ThreadIdentityTest, SwitchAffectsOnlyTheCallingThread) {
  SKIP_UNLESS_ROOT();
  const auto nobody = Account("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" on this machine";
  const fs::path secret = fs::temp_directory_path() / ("orl-secret-" + std::to_string(getpid()));
  std::ofstream(secret) << "root only";
  // With rights for the owner alone, opening the file shows whose identity the kernel applies to
  // the thread.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);

  // The first latch tells this thread that the worker has switched, the second keeps the worker
  // from reverting before the checks here are done.
  std::latch switched(1), checked(1);
  uid_t seenInThread = 0;
  // Both start with the value that fails the test, so a worker that never sets them cannot pass.
  bool readInThread = true, switchedOk = false;
  std::vector<gid_t> groupsInThread;
  std::thread worker([&] {
    switchedOk = SwitchThreadIdentity({nobody->pw_uid, nobody->pw_gid, {nobody->pw_gid}});
    seenInThread = ThreadEffectiveUid();
    groupsInThread = ThreadGroups();
    const int fd = open(secret.c_str(), O_RDONLY);
    readInThread = fd >= 0;
    if (fd >= 0) close(fd);
    switched.count_down();
    checked.wait();  // stay switched while the main thread looks at itself
    RevertThreadIdentity();
  });
  switched.wait();
  // While the worker runs as nobody, this thread is still root and can read the file.
  EXPECT_EQ(ThreadEffectiveUid(), 0u);
  EXPECT_EQ(geteuid(), 0u);
  const int fd = open(secret.c_str(), O_RDONLY);
  // EXPECT and not ASSERT while the worker runs: an early return would destroy a joinable thread,
  // which ends the program.
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // Must come before the join, since the worker waits for it and the join would never return.
  checked.count_down();
  worker.join();
  fs::remove(secret);

  EXPECT_TRUE(switchedOk);
  EXPECT_EQ(seenInThread, nobody->pw_uid);
  EXPECT_EQ(groupsInThread, std::vector<gid_t>{nobody->pw_gid});
  EXPECT_FALSE(readInThread);
}

TEST(ThreadIdentityTest, RevertRestoresTheThreadAndSwitchingTwiceRevertsFirst) {
  SKIP_UNLESS_ROOT();
  std::thread([] {
    const auto groupsBefore = ThreadGroups();
    const gid_t gidBefore = ThreadEffectiveGid();
    RevertThreadIdentity();  // not switched: nothing happens
    EXPECT_EQ(ThreadEffectiveUid(), 0u);
    ASSERT_TRUE(SwitchThreadIdentity({65534, 65534, {65534, 100}}));
    EXPECT_TRUE(ThreadIdentityIsSwitched());
    // The second switch has to go back to root first, as user 65534 may not change its groups. It
    // also makes root the saved identity, so the one revert below ends at 0 and not at 65534.
    ASSERT_TRUE(SwitchThreadIdentity({1, 1, {1}}));  // from nobody straight to another account
    EXPECT_EQ(ThreadEffectiveUid(), 1u);
    EXPECT_EQ(ThreadEffectiveGid(), 1u);
    RevertThreadIdentity();
    EXPECT_FALSE(ThreadIdentityIsSwitched());
    EXPECT_EQ(ThreadEffectiveUid(), 0u);
    EXPECT_EQ(ThreadEffectiveGid(), gidBefore);
    // The list is compared as a whole, since supplementary groups are restored separately from the
    // ids.
    EXPECT_EQ(ThreadGroups(), groupsBefore);
  }).join();
}

TEST(ThreadIdentityTest, RefusedSwitchLeavesTheThreadUnchanged) {
  SKIP_UNLESS_ROOT();
  std::thread([] {
    // Give up root for good in this thread only; afterwards no switch is allowed.
    ASSERT_EQ(syscall(SYS_setresuid, 65534, 65534, 65534), 0);
    const auto groups = ThreadGroups();
    // Setting the groups is the first step and is refused already, so there is no change to undo.
    EXPECT_FALSE(SwitchThreadIdentity({1, 1, {1}}));
    EXPECT_FALSE(ThreadIdentityIsSwitched());
    EXPECT_EQ(ThreadEffectiveUid(), 65534u);
    EXPECT_EQ(ThreadGroups(), groups);
  }).join();
  // The raw call took root from the one thread; the C library's setresuid would have taken it from
  // the whole process.
  EXPECT_EQ(geteuid(), 0u);
}

// ---- PAM: a private PAM service whose check is a script, so no system account is touched ----

class PamImpersonationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (geteuid() != 0) GTEST_SKIP() << "switching a thread to another account needs root";
    if (!Account("nobody") || !Account("daemon")) GTEST_SKIP() << "needs the accounts \"nobody\" and \"daemon\"";
    dir_ = fs::temp_directory_path() / ("orl-pam-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const fs::path script = dir_ / "check";
    // Accepts nobody with "s3cret" and daemon with "d43mon"; logs every user name it is asked for.
    std::ofstream(script) << "#!/bin/sh\n"
                             "pw=$(tr -d '\\000\\n')\n"
                             "echo \"$PAM_USER\" >> '" << (dir_ / "asked").string() << "'\n"
                             "[ \"$PAM_USER\" = nobody ] && [ \"$pw\" = s3cret ] && exit 0\n"
                             "[ \"$PAM_USER\" = daemon ] && [ \"$pw\" = d43mon ] && exit 0\n"
                             "exit 1\n";
    // PAM starts the script as a program, so it needs the execute right. Its stream was closed at
    // the end of the statement above, as a file still open for writing cannot be executed.
    fs::permissions(script, fs::perms::owner_all);
    // The file name is the service name. expose_authtok hands the password to the script on
    // standard input, and the script's exit code decides the log on; pam_permit then accepts the
    // account step.
    std::ofstream(dir_ / "orltest") << "auth required pam_exec.so expose_authtok quiet " << script.string() << "\n"
                                    << "account required pam_permit.so\n";
    pam_ = std::make_unique<PamImpersonation>(PamImpersonation::Options{"orltest", dir_.string()});
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when dir_ is still empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::vector<std::string> Asked() {
    std::vector<std::string> names;
    // When the script never ran, the file does not exist and the list stays empty.
    std::ifstream in(dir_ / "asked");
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }
  // The effective user id a fresh thread has after LogOnAs, and after RevertLogOn.
  std::pair<uid_t, uid_t> RunOnThread(const std::string& account, const std::string& password) {
    std::pair<uid_t, uid_t> ids;
    // A new thread begins with this thread's root identity, so no row inherits a switch from the
    // one before. The join makes both ids complete before they are returned.
    std::thread([&] {
      pam_->LogOnAs(account, password);
      ids.first = ThreadEffectiveUid();
      pam_->RevertLogOn();
      ids.second = ThreadEffectiveUid();
    }).join();
    return ids;
  }
  fs::path dir_;
  std::unique_ptr<PamImpersonation> pam_;
};

TEST_F(PamImpersonationTest, LogOnTable) {
  const uid_t nobody = Account("nobody")->pw_uid;
  // A during of 0 means that the log on failed and the thread stayed root. asked lists the names
  // that reached the script: for an account the system does not know it is empty, as PAM is not
  // consulted.
  struct Case {
    const char* account;
    const char* password;
    uid_t during;
    std::vector<std::string> asked;
  } cases[] = {
      {"nobody", "s3cret", nobody, {"nobody"}},
      {"nobody", "wrong", 0, {"nobody"}},
      {"nobody", "", 0, {"nobody"}},
      // The domain form is unknown here, so only the retry reaches PAM.
      {"CORP\\nobody", "s3cret", nobody, {"nobody"}},
      {"CORP\\nobody", "wrong", 0, {"nobody"}},
      {"no-such-account-orl", "s3cret", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " / " + c.password);
    // The script appends to this file, so names from the row before would otherwise be counted
    // again.
    fs::remove(dir_ / "asked");
    const auto [during, after] = RunOnThread(c.account, c.password);
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(after, 0u);
    EXPECT_EQ(Asked(), c.asked);
  }
}

TEST_F(PamImpersonationTest, TwoThreadsHoldDifferentAccountsAtOnce) {
  const uid_t nobody = Account("nobody")->pw_uid, daemon = Account("daemon")->pw_uid;
  // Three arrivals are needed, two workers and this thread, so no id is read until both log ons
  // are finished. done then keeps both workers switched until this thread has read its own id.
  std::latch bothSwitched(3), done(1);
  uid_t a = 0, b = 0;
  std::thread first([&] {
    pam_->LogOnAs("nobody", "s3cret");
    bothSwitched.arrive_and_wait();
    a = ThreadEffectiveUid();
    done.wait();
    pam_->RevertLogOn();
  });
  std::thread second([&] {
    pam_->LogOnAs("daemon", "d43mon");
    bothSwitched.arrive_and_wait();
    b = ThreadEffectiveUid();
    done.wait();
    pam_->RevertLogOn();
  });
  bothSwitched.arrive_and_wait();
  const uid_t mine = ThreadEffectiveUid();
  done.count_down();
  first.join();
  second.join();
  // Read after the joins, so the workers' writes to a and b are complete.
  EXPECT_EQ(a, nobody);
  EXPECT_EQ(b, daemon);
  EXPECT_EQ(mine, 0u);
}

// ---- a real local account through the system's PAM configuration ----

TEST(PamRealAccountTest, LogOnAsAnAccountThisTestCreates) {
  SKIP_UNLESS_ROOT();
  if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/sbin/chpasswd") || !fs::exists("/etc/pam.d/other"))
    GTEST_SKIP() << "needs useradd, chpasswd and /etc/pam.d/other";
  // Accounts left by an earlier run that was killed half-way (its process is gone) are removed first.
  {
    std::ifstream users("/etc/passwd");
    for (std::string line; std::getline(users, line);) {
      const std::string user = line.substr(0, line.find(':'));
      // The digits after "orlt" are the process id of the run that made the account: "orlt1234" is
      // removed only if /proc/1234 is absent, so a run still going keeps its account.
      if (user.size() > 4 && user.rfind("orlt", 0) == 0 &&
          user.find_first_not_of("0123456789", 4) == std::string::npos && !fs::exists("/proc/" + user.substr(4)))
        std::system(("/usr/sbin/userdel " + user + " >/dev/null 2>&1").c_str());
    }
  }
  const std::string name = "orlt" + std::to_string(getpid());
  const std::string password = "Pw-" + std::to_string(getpid()) + "-orl";
  // Removes the account when the test ends, also when an ASSERT below returns early; it is
  // therefore declared before useradd runs.
  struct Remove {
    std::string name;
    ~Remove() { std::system(("/usr/sbin/userdel " + name + " >/dev/null 2>&1").c_str()); }
  } remove{name};
  ASSERT_EQ(std::system(("/usr/sbin/useradd --no-create-home --shell /usr/sbin/nologin " + name).c_str()), 0);
  FILE* chpasswd = popen("/usr/sbin/chpasswd", "w");
  ASSERT_NE(chpasswd, nullptr);
  std::fprintf(chpasswd, "%s:%s\n", name.c_str(), password.c_str());
  // pclose ends the input and waits for chpasswd, so the password is set before the log on starts.
  ASSERT_EQ(pclose(chpasswd), 0);
  const auto account = Account(name.c_str());
  ASSERT_TRUE(account);

  PamImpersonation pam;  // the default service, configured by the system
  // The starting values are the opposite of what is expected, so a thread that sets neither fails
  // the test.
  uid_t during = 0, after = 1;
  std::thread([&] {
    // The domain prefix takes this log on through the domain rule too: the account exists under
    // its bare name, which the retry uses.
    pam.LogOnAs("WORKGROUP\\" + name, password);
    during = ThreadEffectiveUid();
    pam.RevertLogOn();
    after = ThreadEffectiveUid();
  }).join();
  EXPECT_EQ(during, account->pw_uid);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
}  // namespace orl
