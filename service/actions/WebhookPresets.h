#pragma once

#include <string>
#include <vector>

namespace orl {

// A starting point for a webhook action: the shape of the service's URL (with place-holders in upper
// case to be replaced by the user), the method, the header lines the service wants (values as
// place-holders) and a body template in the service's documented JSON shape, with action tags.
struct WebhookPreset {
  std::string id;       // short name, stable: "generic", "slack", ...
  std::string name;     // shown in the editor's preset list
  std::string method;   // "POST" or "PUT"
  std::string url;      // URL shape
  std::string headers;  // "Name: VALUE" lines, "" when the service needs none
  std::string body;     // body template (JSON with tags)
};

// The generic JSON body, also what a webhook with an empty template sends: test, state, detail text,
// time, measured value, link to the test's page, test kind and repeat count.
extern const char* const kGenericWebhookBody;

// The presets in the order of the editor's list: generic JSON, Slack-compatible incoming webhook,
// Teams workflow (Adaptive Card), Discord, ntfy, Gotify, Telegram Bot API, Matrix. Any thread.
const std::vector<WebhookPreset>& WebhookPresets();

}  // namespace orl
