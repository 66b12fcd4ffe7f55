#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/actions/ActionEnvironment.h"
#include "service/actions/TemplateTag.h"
#include "service/actions/WebhookCheck.h"

// The webhook action (ACTION.TYPE 8): a JSON body sent with POST (or PUT) to a chat tool or push
// service. It keeps to the columns of table ACTION:
//   TARGET    the URL (http or https); "<%TRANSACTION_ID%>" in it becomes a new unique id for every
//             message (a Matrix room message is a PUT to a URL that ends in one)
//   DETAIL    the body template: JSON with action tags; empty sends kGenericWebhookBody
//   USERNAME  the method, "POST" or "PUT" (empty: POST); a webhook runs under no account
//   PASSWORD  extra request headers for tokens, one "Name: value" a line; stored scrambled like every
//             action password, never written to a last message or a log, and never sent back to a
//             page once saved (the editor treats it as a password field)
// Tags in the body: inside a JSON string a tag becomes its value escaped for JSON, without quotes;
// outside a string a number tag becomes the number, any other tag a quoted JSON string.
namespace orl {

class TServerConnection;
class TTestAction;
struct ActionFields;
struct TSettings;

// The tags of a webhook body: those of FillTemplate, then "<%TEST_VALUE%>" (the last measured value,
// a number) and "<%TEST_LINK%>" (testLink). trial starts the test name with the trial mark. Any thread.
std::vector<TemplateTag> WebhookTags(const TServerConnection& test, const TTestAction& action,
                                     const std::string& testLink, bool trial);

// The address of a test's page in the web interface: env.webHost, else the first of the settings'
// AllowedHosts, else this machine's host name; the settings' HTTPPort. Any thread.
std::string TestPageLink(const ActionEnvironment& env, const TSettings& settings, const std::string& testGuid);

// Sends call.body (already filled in) to call.url with call.method, Content-Type application/json
// and call's headers. https checks the server's certificate (env.makeVerifyingSslContext, else the
// system's trust store). A redirect is followed only to the same host (never from https to http), at
// most 5 times; 301, 302 and 303 continue with a GET. The whole exchange gets env.webhookTimeoutMs.
// Returns 0 for a 2xx answer ("webhook response: HTTP <status>" into *lastMessage), else 1 with
// "Webhook failed, error: <reason>": for an answer, its status line and the first 200 bytes of its
// body. Headers never appear in a message. Never throws. Any thread.
int SendWebhook(const ActionEnvironment& env, std::string* lastMessage, const WebhookCall& call);

// Runs a webhook action for test: fills in the body (the generic one for an empty template) and the
// URL's transaction id, and sends it. trial marks the message as a test (the test name starts with
// "[Test] "). Returns what SendWebhook returns. Never throws. Any thread.
int RunWebhookAction(const ActionEnvironment& env, std::string* lastMessage, const TSettings& settings,
                     const TTestAction& action, const TServerConnection& test, bool trial);

}  // namespace orl
