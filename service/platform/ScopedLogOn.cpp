/*
 * Chooses the account in the constructor and undoes the switch in the destructor, with revert_
 * carrying the decision from one to the other.
 */
#include "service/platform/ScopedLogOn.h"

#include "service/platform/Impersonation.h"

namespace orl {
namespace {

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

ScopedLogOn::ScopedLogOn(Impersonation& impersonation, const std::string& user, const std::string& password,
                         const std::string& defaultUser, const std::string& defaultPassword)
    : impersonation_(impersonation) {
  revert_ = !Blank(user) || !Blank(defaultUser);
  if (!user.empty()) {
    // A name of blanks only is not empty, so it is still used here although Blank ruled it out
    // above.
    revert_ = true;
    impersonation_.LogOnAs(user, password);
  } else if (!Blank(defaultUser)) {
    impersonation_.LogOnAs(defaultUser, defaultPassword);
  }
}

ScopedLogOn::~ScopedLogOn() {
  if (!revert_) return;
  // Destructors are noexcept by default, so an escaping exception would end the program.
  try {
    impersonation_.RevertLogOn();
  } catch (...) {
  }
}

}  // namespace orl
