#pragma once

#include <optional>
#include <string>

#include "service/platform/Impersonation.h"
#include "service/platform/linux/ThreadIdentity.h"

namespace orl {

// The account switch on this machine: PAM checks user name and password (authentication and
// account checks of the PAM service, by default "orbeline", which falls back to the system's
// "other" configuration), then the calling thread alone takes on the account's user id, group id and
// groups (see SwitchThreadIdentity). An account "domain\user" is first tried under that full name
// (as directory-joined machines know their users), then as "user". Accounts with an empty password
// are refused. Needs root; without it the switch fails silently and the thread keeps its identity.
// Any thread; each thread switches and reverts for itself.
class PamImpersonation final : public Impersonation {
 public:
  struct Options {
    std::string service = "orbeline";  // PAM service name
    std::string configDir;             // folder of PAM service files; empty: the system's
  };

  PamImpersonation();
  explicit PamImpersonation(Options options);

  void LogOnAs(const std::string& account, const std::string& password) override;
  void RevertLogOn() override;

  // Checks user and password with PAM; the identity of the account PAM accepted, or nothing when the
  // name is unknown to the system or PAM refuses. Thread-safe; switches nothing.
  std::optional<ThreadIdentity> Authenticate(const std::string& user, const std::string& password) const;

 private:
  Options options_;
};

}  // namespace orl
