#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/actions/TemplateTag.h"
#include "service/actions/Validation.h"

// The pure half of the webhook action (see WebhookAction.h for its columns): reading a stored action,
// filling its JSON template, parsing its URL and header lines, and the check before it is saved. No
// network; any thread.
namespace orl {

struct ActionFields;

// The tag in a webhook URL that becomes a new unique id for every message.
inline constexpr const char* kWebhookTransactionTag = "<%TRANSACTION_ID%>";

// A URL or header text that cannot be used; the message is shown to the user.
class WebhookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a webhook request goes.
struct WebhookEndpoint {
  std::string scheme;  // "http" or "https"
  std::string host;
  unsigned short port = 0;
  std::string target;  // path and query as written in the URL (its own percent-encoding kept)
};

// Parses an absolute http or https URL with a host. Throws WebhookError for one that cannot be used.
WebhookEndpoint ParseWebhookEndpoint(const std::string& url);

// text with every occurrence of what replaced by with.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);

// What one webhook action sends, read from its stored fields (see above). Pure; any thread.
struct WebhookCall {
  std::string url;
  std::string method;   // "POST" or "PUT"
  std::string headers;  // "Name: value" lines
  std::string body;     // the template, or the filled-in body
};
WebhookCall WebhookCallOf(const ActionFields& action);

// text with every tag of tags replaced as described above (a JSON-aware, one-pass FillTemplate).
// Text that is not JSON is still filled in. Never fails. Any thread.
std::string FillJsonTemplate(const std::string& text, const std::vector<TemplateTag>& tags);

// The same tags with sample values, for checking a template before it is saved. Any thread.
std::vector<TemplateTag> WebhookSampleTags();

// Splits header lines into (name, value) pairs; blank lines are skipped. A line without ":", a name
// that is not an HTTP token, a value with control characters, or a header that the action sets
// itself (Host, Content-Type, Content-Length, Transfer-Encoding, Connection) is a problem: returns
// false with a message that names the line (never its value, which may be a secret). Any thread.
bool ParseWebhookHeaders(const std::string& text, std::vector<std::pair<std::string, std::string>>& headers,
                         std::string& problem);

// Checks a webhook action before it is saved: URL http or https with a host, method POST or PUT,
// headers as ParseWebhookHeaders wants them, and a template that is JSON once its tags hold sample
// values. Returns nothing, or the first problem as plain text with the column at fault (the method is
// kept in USERNAME, the headers in PASSWORD). Contacts nothing. Any thread.
std::optional<ValidationProblem> CheckWebhookAction(const ActionFields& action);

}  // namespace orl
