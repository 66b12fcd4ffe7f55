#pragma once

#include <string>

#include "service/actions/ActionEnvironment.h"

namespace orl {

struct TSettings;

// Sends one e-mail with body and subject to recipients (a comma-separated list of addresses) from
// SMTPEmailAddress, through the primary mail server of settings and, when that attempt fails and
// SMTPServer2 is set, through the failover server. Returns 0 when a server accepted the message, else
// 1. Each failed attempt writes "Mail action failed, error <text>" into *lastMessage (when not null);
// a successful failover leaves the primary's error there. Never throws. Any thread.
int SendMailAction(const ActionEnvironment& env, std::string* lastMessage, const std::string& recipients,
                   const TSettings& settings, const std::string& body, const std::string& subject);

}  // namespace orl
