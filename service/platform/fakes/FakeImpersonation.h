#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/platform/Impersonation.h"

namespace orl {

// An Impersonation for tests: knows a few accounts with their passwords, keeps the account each
// thread is switched to, and records every call. A wrong password or unknown account leaves the
// thread as it was (silently, like the real switch); "domain\user" falls back to "user" as the real
// rule does. Thread-safe.
class FakeImpersonation final : public Impersonation {
 public:
  struct Call {
    std::thread::id thread;
    std::string what;  // "logon <account>" or "revert"
  };

  void AddAccount(const std::string& user, const std::string& password);

  void LogOnAs(const std::string& account, const std::string& password) override;
  void RevertLogOn() override;

  // The account the calling thread (or thread) is switched to; empty when none.
  std::string CurrentAccount() const;
  std::string CurrentAccount(std::thread::id thread) const;
  std::vector<Call> Calls() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> accounts_;
  std::map<std::thread::id, std::string> current_;
  std::vector<Call> calls_;
};

}  // namespace orl
