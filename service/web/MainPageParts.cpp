/*
 * Computes display texts, the coloured status label and an address ordering from the arguments
 * alone, with no state kept between calls. Addresses go through a strict chain: the text is cut at
 * its dots, each part is trimmed and read as a decimal, and a failure at any step yields 0. The
 * comparison takes that 0 as the signal to fall back to text. The label and details functions are
 * chains of cases, where the first match decides the result.
 */
#include "service/web/MainPageParts.h"

#include <climits>
#include <optional>

#include "common/TestKind.h"
#include "common/Text.h"
#include "service/probes/ProbeRunner.h"

namespace orl {
namespace {

// A decimal integer (an optional sign and digits) that fits an int.
bool ReadDecimal(const std::string& text, long long& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stopping here keeps v from overflowing on long digit strings. One more than INT_MAX is let
    // through because INT_MIN has that magnitude; the final range check then refuses it when the
    // sign is positive.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  value = negative ? -v : v;
  return value >= INT_MIN && value <= INT_MAX;
}

bool IsBlank(char c) { return c == ' '; }

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string AddressOrLocalhost(const std::string& address) { return address.empty() ? "[localhost]" : address; }

Html Coloured(HtmlLiteral colour, HtmlLiteral label) {
  return "<FONT COLOR=\"" + Html(colour) + "\">" + label + "</FONT>";
}

}  // namespace

std::int32_t GetAddressNumber(const std::string& address) {
  const std::string text = address.substr(0, 15);
  std::size_t dots[3];
  std::size_t from = 0;
  for (auto& dot : dots) {
    dot = text.find('.', from);
    if (dot == std::string::npos) return 0;
    from = dot + 1;
  }
  const std::string parts[4] = {text.substr(0, dots[0]), text.substr(dots[0] + 1, dots[1] - dots[0] - 1),
                                text.substr(dots[1] + 1, dots[2] - dots[1] - 1), text.substr(dots[2] + 1, 3)};
  std::uint32_t packed = 0;
  for (const auto& part : parts) {
    long long value = 0;
    if (!ReadDecimal(TrimBlanks(part), value)) return 0;
    // Only the low eight bits of a part are kept, so 256 packs as 0 and no part can spill into its
    // neighbour.
    packed = (packed << 8) | (static_cast<std::uint32_t>(value) & 0xFFu);
  }
  return static_cast<std::int32_t>(packed);
}

int CompareAddresses(const std::string& a, const std::string& b) {
  const std::int32_t na = GetAddressNumber(a), nb = GetAddressNumber(b);
  if (na > 0 && nb > 0) return na < nb ? -1 : (na > nb ? 1 : 0);
  return Lower(a).compare(Lower(b));
}

std::string GetTestDetails(const TestFields& t) {
  switch (KindOf(t.COMM_TYPE)) {
    case TestKind::kEventLog: return AddressOrLocalhost(t.ADDRESS) + ":" + t.EVENT_LOG_TYPE;
    case TestKind::kServiceStatus: return AddressOrLocalhost(t.ADDRESS) + ":" + t.SERVICE_NAME;
    case TestKind::kPerformanceMonitor: {
      std::string text = AddressOrLocalhost(t.ADDRESS) + ":" + t.PERF_OBJECT;
      // The instance is an optional middle step of the path; without one the text reads like
      // "[localhost]:Memory\Available Bytes".
      if (!t.PERF_INSTANCE.empty()) text += "\\" + t.PERF_INSTANCE;
      return text + "\\" + t.PERF_COUNTER;
    }
    case TestKind::kPing: return t.ADDRESS + " - Timeout: " + std::to_string(t.PING_TIMEOUT);
    case TestKind::kPop3:
    case TestKind::kSmtp: return t.USERNAME.empty() ? t.ADDRESS : t.ADDRESS + "-" + t.USERNAME;
    default: return t.ADDRESS;
  }
}

std::string ShortenedText(const std::string& text) {
  constexpr std::size_t kShown = 20;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a UTF-8 character
    // Reached only at the first byte of character 21, so a text of exactly 20 characters is
    // returned whole and the cut falls between characters.
    if (characters == kShown) return text.substr(0, i) + "...";
    ++characters;
  }
  return text;
}

// The values are not normalised: 0 minutes and 90 seconds reads "90 seconds".
std::string IntervalText(int minutes, int seconds) {
  const std::string s = std::to_string(seconds);
  if (minutes == 0) return s + " seconds";
  if (minutes == 1) return seconds == 0 ? "1 minute" : "1 minute and " + s + " seconds";
  const std::string m = std::to_string(minutes);
  return seconds == 0 ? m + " minutes" : m + " minutes and " + s + " seconds";
}

std::string RunsInARowText(const TestFields& t) {
  // ResetStatistics and a new test store 1000 with TOTAL_TESTS 1 (or 0); every run adds one to both
  // until the first change sets the counter to 1.
  if (t.TESTS_SINCE_CHANGE >= 1000 && t.TESTS_SINCE_CHANGE > t.TOTAL_TESTS) return "\u2014";
  if (t.TESTS_SINCE_CHANGE == 0 && t.TOTAL_TESTS == 0) return "\u2014";  // a form not yet saved
  return std::to_string(t.TESTS_SINCE_CHANGE);
}

std::string PortText(const TestFields& t) {
  const std::optional<int> port = PortInUse(t);
  return port ? std::to_string(*port) : std::string();
}

// The order matters: a switched-off test hides its last result, and a running or untested one is
// caught before STATUS is read as pass or fail.
Html StatusLabel(const TestFields& t, int connectionStatus, int maxSuccessRepeat) {
  if (!t.ACTIVE) return Html("not monitoring");
  if (t.LAST_ERROR == "Running test...") return Coloured("BLACK", "Running test");
  if (t.LAST_TESTED == 0) return Coloured("BLACK", "Not Tested");
  if (t.STATUS <= 0) {
    // With maxSuccessRepeat 3, a passing test shows as pending at 1 or 2 runs since the change and
    // as a plain pass from 3 on.
    return maxSuccessRepeat > t.TESTS_SINCE_CHANGE ? Coloured("OLIVE", "Pass - NOTIFICATION PENDING")
                                                   : Coloured("GREEN", "Pass");
  }
  if (t.STATUS == 2) return Coloured("RED", "Configuration Failure");
  return connectionStatus == 1 ? Coloured("OLIVE", "Fail - NOTIFICATION PENDING") : Coloured("RED", "Fail");
}

}  // namespace orl
