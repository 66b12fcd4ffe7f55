/*
 * Splits an account at its first backslash and tries a log-on with the parts.
 */
#include "service/platform/AccountName.h"

namespace orl {

AccountName SplitAccount(const std::string& account) {
  const auto slash = account.find('\\');
  if (slash == std::string::npos) return {{}, account};
  // Later backslashes stay in the user: "a\b\c" gives "a" and "b\c".
  return {account.substr(0, slash), account.substr(slash + 1)};
}

bool LogOnWithDomainRetry(const std::string& account,
                          const std::function<bool(const std::string& domain, const std::string& user)>& attempt) {
  const AccountName name = SplitAccount(account);
  if (attempt(name.domain, name.user)) return true;
  // With an empty domain a second attempt would only repeat the first.
  return !name.domain.empty() && attempt(std::string(), name.user);
}

}  // namespace orl
