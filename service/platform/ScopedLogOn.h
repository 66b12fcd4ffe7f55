#pragma once

#include <string>

namespace orl {

class Impersonation;

// The account switch around one piece of work (a test run, an action, a listing), on the calling
// thread: the given account when its user name is not empty, otherwise the default account when its
// name, trimmed, is not empty, otherwise none. The destructor switches back whenever a switch was
// tried or either name is not blank, so the thread never keeps the account after the work, whatever
// the work did. Not copyable; lives on the stack of the thread that made it.
class ScopedLogOn {
 public:
  ScopedLogOn(Impersonation& impersonation, const std::string& user, const std::string& password,
              const std::string& defaultUser = {}, const std::string& defaultPassword = {});
  ~ScopedLogOn();
  ScopedLogOn(const ScopedLogOn&) = delete;
  ScopedLogOn& operator=(const ScopedLogOn&) = delete;

 private:
  Impersonation& impersonation_;
  bool revert_ = false;
};

}  // namespace orl
