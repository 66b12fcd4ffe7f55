#pragma once

#include <string>
#include <vector>

#include "service/actions/ActionEnvironment.h"

namespace orl {

// Splits a list of names: items are separated by commas and by blanks outside double quotes; an item
// may be enclosed in double quotes, inside which two double quotes stand for one. Empty items are
// dropped. Any thread.
std::vector<std::string> SplitRecipientList(const std::string& list);

// Sends "Orbeline says: " CR LF CR LF + message to every name of recipients through env.messenger.
// Returns 0 when every message was delivered, else 1 with "Net send action failed, error: <text>" in
// *lastMessage (when not null). Never throws. Any thread.
int SendNetMessage(const ActionEnvironment& env, std::string* lastMessage, const std::string& recipients,
                   const std::string& message);

}  // namespace orl
