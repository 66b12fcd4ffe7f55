/*
 * Turns the stored text fields of a webhook action into a request's parts and decides whether the
 * action may be saved. CheckWebhookAction drives the rest: it has WebhookCallOf read the columns,
 * swaps the transaction tag for plain text, parses the URL, then looks at method, headers, body
 * and repeat count, and stops at the first problem. The body is judged by filling it with sample
 * tags and parsing the result, because a template with a bare tag is not JSON yet. The functions
 * share no mutable state, so data moves between them only through arguments and results.
 */
#include "service/actions/WebhookCheck.h"

#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "common/Text.h"
#include "service/core/ActionFields.h"

namespace orl {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// can hold for bytes from 0x80 up.
bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// value as the inside of a JSON string (no quotes); invalid UTF-8 becomes U+FFFD.
std::string JsonStringContent(const std::string& value) {
  // The replace handler matters: with the default one, dump throws on invalid UTF-8, and
  // FillJsonTemplate must not fail on a strange value.
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump puts one quote at each end, and these two bytes are cut off: a"b is dumped as "a\"b" and
  // leaves a\"b.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

WebhookEndpoint ParseWebhookEndpoint(const std::string& url) {
  Poco::URI uri;
  try {
    uri = Poco::URI(url);
  } catch (const Poco::Exception&) {
    throw WebhookError("Invalid URL");
  }
  WebhookEndpoint e;
  e.scheme = Lower(uri.getScheme());
  if (e.scheme != "http" && e.scheme != "https") throw WebhookError("The URL must start with http:// or https://");
  if (uri.getHost().empty()) throw WebhookError("The URL names no host");
  e.host = uri.getHost();
  // Poco gives the scheme's usual port when the URL names none: 80 for http, 443 for https.
  e.port = uri.getPort();
  // The request target as written: from the first "/" or "?" after the authority to the fragment.
  const std::size_t authority = url.find("//");
  std::size_t start = url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 2);
  std::string rest = start == std::string::npos ? std::string() : url.substr(start);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  e.target = rest;
  return e;
}

WebhookCall WebhookCallOf(const ActionFields& a) {
  WebhookCall call;
  call.url = Trim(a.TARGET);
  // Only an empty or blank method becomes POST. Letter case is kept, so "post" is later refused by
  // CheckWebhookAction.
  call.method = Trim(a.USERNAME).empty() ? "POST" : Trim(a.USERNAME);
  call.headers = a.PASSWORD;
  call.body = a.DETAIL;
  return call;
}

// Walks the template once and tracks in inString whether the current position is inside a JSON
// string. Inserted values are appended to out and never scanned, so a quote or a tag inside a
// value can neither flip that state nor be expanded again.
std::string FillJsonTemplate(const std::string& text, const std::vector<TemplateTag>& tags) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<' && text.compare(i, 2, "<%") == 0) {
      const TemplateTag* found = nullptr;
      // The first tag in list order that matches here wins. If none matches, the "<" is copied
      // below like any other character, so an unknown tag stays in the text.
      for (const TemplateTag& t : tags)
        if (text.compare(i, t.tag.size(), t.tag) == 0) {
          found = &t;
          break;
        }
      if (found) {
        if (inString) out += JsonStringContent(found->value);
        else if (found->number) out += found->value.empty() ? "null" : found->value;
        else out += "\"" + JsonStringContent(found->value) + "\"";
        i += found->tag.size();
        continue;
      }
    }
    out += c;
    if (inString && c == '\\' && i + 1 < text.size()) {
      out += text[i + 1];  // an escaped character never ends the string
      i += 2;
      continue;
    }
    if (c == '"') inString = !inString;
    ++i;
  }
  return out;
}

// The test name holds quotes, a backslash, a line break and a two-byte UTF-8 letter, so a check
// with these samples also exercises the escaping.
std::vector<TemplateTag> WebhookSampleTags() {
  return {
      {"<%TEST_NAME%>", "Web \"shop\" \\ front\nline two \xC3\xA9"},
      {"<%TEST_TIME%>", "2026-01-31 12:00:00"},
      {"<%TEST_TYPE%>", "HTTP"},
      {"<%TEST_STATUS%>", "failure"},
      {"<%TEST_UPTIME%>", "99.50%"},
      {"<%TEST_ERROR_DETAILS%>", "Connection refused \"quoted\""},
      {"<%REPEAT_COUNT%>", "3", true},
      {"<%TEST_VALUE%>", "12.5", true},
      {"<%TEST_LINK%>", "http://monitor:1529/main?selecteditem=%7B0%7D"},
  };
}

// On failure, headers keeps the pairs read before the faulty line, so callers must go by the
// return value. On success problem is left as it was.
bool ParseWebhookHeaders(const std::string& text, std::vector<std::pair<std::string, std::string>>& headers,
                         std::string& problem) {
  headers.clear();
  int lineNumber = 0;
  std::size_t start = 0;
  // The "<=" gives empty text one turn, which ends at the blank-line break. A last line without a
  // line feed ends at text.size(), and that is what stops the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines count too, so the number in a message matches the line the user sees.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = "Header line " + std::to_string(lineNumber);
    // Only the first colon splits the line, so a value may hold more of them: "X-Time: 10:30"
    // gives "X-Time" and "10:30".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      problem = where + " must read \"Name: value\"";
      return false;
    }
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    bool token = !name.empty();
    for (unsigned char c : name) token = token && IsTokenChar(c);
    if (!token) {
      problem = where + " has no valid header name";
      return false;
    }
    // As unsigned char, bytes of UTF-8 text are 0x80 or more and pass; as a signed char they would
    // be negative and count as below 0x20.
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        problem = where + " (" + name + ") has a control character in its value";
        return false;
      }
    const std::string lower = Lower(name);
    if (lower == "host" || lower == "content-type" || lower == "content-length" || lower == "transfer-encoding" ||
        lower == "connection") {
      problem = "The header " + name + " is set by the webhook itself";
      return false;
    }
    headers.emplace_back(name, value);
    if (end == text.size()) break;
  }
  return true;
}

std::optional<ValidationProblem> CheckWebhookAction(const ActionFields& action) {
  const WebhookCall call = WebhookCallOf(action);
  if (call.url.empty()) return ValidationProblem{"TARGET", "You must specify a URL for this webhook"};
  try {
    // The raw tag would not parse, since "%TR" is no percent-encoding; a plain word stands in its
    // place for the check.
    ParseWebhookEndpoint(ReplaceAll(call.url, kWebhookTransactionTag, "txn"));
  } catch (const WebhookError&) {
    return ValidationProblem{"TARGET", "You must specify a URL (including http:// or https://) with a host for this webhook"};
  }
  if (call.method != "POST" && call.method != "PUT") return ValidationProblem{"USERNAME", "The webhook's method must be POST or PUT"};
  std::vector<std::pair<std::string, std::string>> headers;
  std::string problem;
  if (!ParseWebhookHeaders(call.headers, headers, problem)) return ValidationProblem{"PASSWORD", problem};
  if (!call.body.empty()) {
    const std::string sample = FillJsonTemplate(call.body, WebhookSampleTags());
    try {
      const nlohmann::json parsed = nlohmann::json::parse(sample);
      (void)parsed;
    } catch (const nlohmann::json::exception& e) {
      // The parser's place ("parse error at line 1, column 9: ") counts in the filled-in sample, not
      // in the template: only the reason is shown.
      std::string why = e.what();
      // The exception's text starts with a bracketed id that spells "parse_error" with an
      // underscore, so this search skips it. Without a match the whole text is shown.
      const std::size_t place = why.find("parse error");
      const std::size_t colon = place == std::string::npos ? std::string::npos : why.find(": ", place);
      if (colon != std::string::npos) why = why.substr(colon + 2);
      return ValidationProblem{"DETAIL", "The message template is not valid JSON: " + why};
    }
  }
  if (action.REPEAT_COUNT <= 0)
    return ValidationProblem{"REPEAT_COUNT", "You must have a repeat count of at least 1 for this action to perform properly"};
  return std::nullopt;
}

}  // namespace orl
