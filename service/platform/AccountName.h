#pragma once

#include <functional>
#include <string>

namespace orl {

// An account as users write it: "domain\user" or "user".
struct AccountName {
  std::string domain;  // the text before the first backslash; empty without one
  std::string user;    // the text after it, or the whole account
};

AccountName SplitAccount(const std::string& account);

// The log-on rule of the account switch: attempt(domain, user) with the account's parts; when that
// fails and the domain was not empty, once more with an empty domain. True when an attempt succeeded.
bool LogOnWithDomainRetry(const std::string& account,
                          const std::function<bool(const std::string& domain, const std::string& user)>& attempt);

}  // namespace orl
