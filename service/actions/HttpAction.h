#pragma once

#include <string>

#include "service/actions/ActionEnvironment.h"

namespace orl {

// Posts formFields (items "name=value" separated as SplitRecipientList separates names) as an HTML
// form to url, following redirects, with Basic authentication when the URL carries a user name; when
// the POST fails, requests url + "?" + "&item"... instead. Returns 0 when a request was answered with
// success ("http response: " + the body into *lastMessage when not null), else 1
// with "http action failed, error: <text>". Never throws. Any thread.
int SendHttpAction(const ActionEnvironment& env, std::string* lastMessage, const std::string& url,
                   const std::string& formFields);

}  // namespace orl
