#pragma once

#include <string>

namespace orl {

// The account switch of one thread: tests and actions that touch the machine run under the account
// their user names. Affects only the calling thread. Any thread.
class Impersonation {
 public:
  virtual ~Impersonation() = default;
  // Switches the calling thread to account ("domain\user" or "user"), retrying with an empty domain;
  // fails silently (the thread keeps its own identity).
  virtual void LogOnAs(const std::string& account, const std::string& password) = 0;
  // Switches the calling thread back to the service's own identity.
  virtual void RevertLogOn() = 0;
};

}  // namespace orl
