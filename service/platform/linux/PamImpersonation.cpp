#include "service/platform/linux/PamImpersonation.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/platform/AccountName.h"

namespace orl {
namespace {

// The account's user and group id and its groups; nothing when the system does not know the name.
std::optional<ThreadIdentity> LookUpAccount(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1 << 22))
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  ThreadIdentity identity;
  identity.uid = entry.pw_uid;
  identity.gid = entry.pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return std::nullopt;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  identity.groups = std::move(groups);
  return identity;
}

// Answers PAM's password prompts with the password; refuses prompts for anything else.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || !messages || !responses) return PAM_CONV_ERR;
  auto* reply = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!reply) return PAM_BUF_ERR;
  const auto* password = static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        reply[i].resp = strdup(password->c_str());
        if (reply[i].resp) break;
        [[fallthrough]];
      case PAM_PROMPT_ECHO_ON:
      default:
        for (int k = 0; k < i; ++k) {
          if (reply[k].resp) {
            explicit_bzero(reply[k].resp, std::strlen(reply[k].resp));
            std::free(reply[k].resp);
          }
        }
        std::free(reply);
        return PAM_CONV_ERR;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
    }
  }
  *responses = reply;
  return PAM_SUCCESS;
}

}  // namespace

PamImpersonation::PamImpersonation() = default;

PamImpersonation::PamImpersonation(Options options) : options_(std::move(options)) {}

std::optional<ThreadIdentity> PamImpersonation::Authenticate(const std::string& user,
                                                             const std::string& password) const {
  // A name the system cannot resolve cannot be switched to: no need to ask PAM (and wait out its
  // failure delay).
  if (user.empty() || !LookUpAccount(user)) return std::nullopt;
  const pam_conv conversation{&Converse, const_cast<std::string*>(&password)};
  pam_handle_t* handle = nullptr;
  int r = pam_start_confdir(options_.service.c_str(), user.c_str(), &conversation,
                            options_.configDir.empty() ? nullptr : options_.configDir.c_str(), &handle);
  if (r != PAM_SUCCESS) {
    if (handle) pam_end(handle, r);
    return std::nullopt;
  }
  r = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (r == PAM_SUCCESS) r = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  std::optional<ThreadIdentity> identity;
  if (r == PAM_SUCCESS) {
    // A module may have mapped the name to the account it stands for.
    const void* item = nullptr;
    const std::string accepted =
        pam_get_item(handle, PAM_USER, &item) == PAM_SUCCESS && item ? static_cast<const char*>(item) : user;
    identity = LookUpAccount(accepted);
  }
  pam_end(handle, r);
  return identity;
}

void PamImpersonation::LogOnAs(const std::string& account, const std::string& password) {
  try {
    RevertThreadIdentity();
    LogOnWithDomainRetry(account, [&](const std::string& domain, const std::string& user) {
      const auto identity = Authenticate(domain.empty() ? user : domain + "\\" + user, password);
      return identity && SwitchThreadIdentity(*identity);
    });
  } catch (...) {
    // Fails silently: the thread goes on under its own identity.
  }
}

void PamImpersonation::RevertLogOn() { RevertThreadIdentity(); }

}  // namespace orl
