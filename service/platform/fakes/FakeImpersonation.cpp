/*
 * Simulates account switching with a map from thread id to account name, so a switch on one thread
 * does not show on another. One mutex guards the accounts, the switches and the call log.
 */
#include "service/platform/fakes/FakeImpersonation.h"

#include "service/platform/AccountName.h"

namespace orl {

void FakeImpersonation::AddAccount(const std::string& user, const std::string& password) {
  std::lock_guard g(mu_);
  accounts_[user] = password;
}

void FakeImpersonation::LogOnAs(const std::string& account, const std::string& password) {
  std::lock_guard g(mu_);
  const auto self = std::this_thread::get_id();
  calls_.push_back({self, "logon " + account});
  // The earlier switch is dropped before the attempt, so a refused logon leaves this thread
  // without an account.
  current_.erase(self);
  // The callback runs with mu_ held and therefore uses the maps directly; calling a public method
  // here would lock the mutex twice.
  LogOnWithDomainRetry(account, [&](const std::string& domain, const std::string& user) {
    const std::string name = domain.empty() ? user : domain + "\\" + user;
    const auto a = accounts_.find(name);
    if (a == accounts_.end() || a->second != password) return false;
    current_[self] = name;
    return true;
  });
}

void FakeImpersonation::RevertLogOn() {
  std::lock_guard g(mu_);
  const auto self = std::this_thread::get_id();
  calls_.push_back({self, "revert"});
  current_.erase(self);
}

std::string FakeImpersonation::CurrentAccount() const { return CurrentAccount(std::this_thread::get_id()); }

std::string FakeImpersonation::CurrentAccount(std::thread::id thread) const {
  std::lock_guard g(mu_);
  const auto c = current_.find(thread);
  return c == current_.end() ? std::string() : c->second;
}

std::vector<FakeImpersonation::Call> FakeImpersonation::Calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

}  // namespace orl
