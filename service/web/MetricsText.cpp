/*
 * Writes the metrics answer from plain data in two stages. RenderTestMetrics makes the lines of
 * one test and notes where each family begins and ends; AssembleMetricsText then goes family by
 * family, writes the header once and copies each test's slice below it. The split lets a caller
 * keep the lines of unchanged tests and pay only for the copying. The functions keep no changing
 * state between calls, and label values are escaped before they enter a line.
 */
#include "service/web/MetricsText.h"

#include <charconv>
#include <type_traits>
#include <cmath>
#include <vector>

#include "common/TestKindTable.h"

namespace orl {
namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
};

// The per-test families in the order of TestMetricLines.
constexpr Family kTestFamilies[TestMetricLines::kFamilies] = {
    {"orbeline_test_up", "gauge",
     "1 when the test's last run passed, 0 when it failed; absent while switched off, not yet run, "
     "monitoring is off or a notification is pending."},
    {"orbeline_test_state", "gauge",
     "State of the test: 0 available, 1 notification pending, 2 unavailable, 3 not monitoring."},
    {"orbeline_test_last_run_timestamp_seconds", "gauge", "Time of the test's last run, seconds since the Unix epoch."},
    {"orbeline_test_value", "gauge",
     "Last measured value of the test: ms answer time for network tests (NaN for a failed run), "
     "GB free for disk space, the counter's value for performance monitor tests."},
    {"orbeline_test_runs_total", "counter", "Runs of the test since its statistics were last reset."},
    {"orbeline_test_failures_total", "counter", "Failed runs of the test since its statistics were last reset."},
    {"orbeline_test_maintenance", "gauge",
     "1 while the test is inside a maintenance window (its actions are held back), 0 otherwise."},
};

// The largest 64-bit number has 20 digits, so the buffer suffices. to_chars writes no terminating
// zero; the text ends at the returned pointer.
void AppendNumber(std::string& out, std::uint64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
  }
}

void AppendHeader(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += EscapeHelpText(help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void AppendSample(std::string& out, const char* name, double value) {
  out += name;
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

// The length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong form, so the second byte starts at A0 here. After ED it ends
    // at 9F, since ED A0 80 would be the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The same for four bytes: below F0 90 lie overlong forms, and F4 90 80 80 would be U+110000,
    // beyond the last code point.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the following bytes are read: a text that ends in E2 82 lacks its third byte
  // and would be read past its end.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

// Walks the text by whole UTF-8 sequences and, after a bad byte, goes on just one byte further, so
// valid text behind it survives. The bytes 61 FF 62 become "a", U+FFFD, "b"; a cut-off E2 82 at
// the end becomes two U+FFFD.
std::string EscapeLabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      const std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no UTF-8 sequence
        ++i;
        continue;
      }
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

// Double quotes stay as they are, since a HELP text is not quoted. The bytes are not checked for
// UTF-8, so the caller must pass valid text.
std::string EscapeHelpText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string FormatSampleValue(double value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

// The labels are built once, on the first call, and the returned reference stays valid as the
// strings are static. The lookup needs TestKindTable::All() to list its rows in the order of their
// Number(), from 0 without gaps.
const std::string& KindLabel(int kind) {
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> labels;
    for (const auto& row : TestKindTable::All()) labels.emplace_back(row.word);
    return labels;
  }();
  static const std::string kUnknown = "unknown";
  const TestKindInfo* row = TestKindTable::Find(kind);
  return row ? kLabels[static_cast<std::size_t>(row->Number())] : kUnknown;
}

// The label part is built once and repeated in each line. Each family calls next after its line,
// even when the line is left out; at[f] then equals at[f + 1] and the slice is empty. For a test
// that has never run, at[1] stays 0, because the "up" line is missing.
TestMetricLines RenderTestMetrics(const MetricsSnapshot::Test& test, bool monitoringOn) {
  std::string labels = "{guid=\"";
  labels += EscapeLabelValue(test.guid);
  labels += "\",name=\"";
  labels += EscapeLabelValue(test.name);
  labels += "\",folder=\"";
  labels += EscapeLabelValue(test.folder);
  labels += "\",kind=\"";
  labels += KindLabel(test.kind);
  labels += "\"} ";

  const bool monitored = monitoringOn && test.active;
  const bool run = test.lastRunSeconds != 0;
  TestMetricLines lines;
  std::string& out = lines.text;
  out.reserve(TestMetricLines::kFamilies * (labels.size() + 48));
  // The argument's type picks the format: a double goes to AppendValue, the rest to AppendNumber
  // as an unsigned integer, hence the conversions at the calls.
  auto line = [&](std::size_t family, auto value) {
    out += kTestFamilies[family].name;
    out += labels;
    if constexpr (std::is_floating_point_v<decltype(value)>) AppendValue(out, value);
    else AppendNumber(out, value);
    out += '\n';
  };
  // Records the end of a family, which is also the start of the next one, so the calls must follow
  // in ascending order without a gap.
  auto next = [&](std::size_t family) { lines.at[family + 1] = static_cast<std::uint32_t>(out.size()); };

  // State 0 gives 1 and state 2 gives 0. State 1 writes no line, since the outcome is still open.
  if (monitored && run && test.state != 1) line(0, std::uint64_t{test.state == 0 ? 1u : 0u});
  next(0);
  // An unmonitored test reports 3 whatever its stored state is.
  line(1, std::uint64_t(monitored ? static_cast<std::uint64_t>(test.state) : 3u));
  next(1);
  if (run) line(2, test.lastRunSeconds);
  next(2);
  if (test.value) line(3, *test.value);
  next(3);
  line(4, test.runs);
  next(4);
  line(5, test.failures);
  next(5);
  line(6, std::uint64_t{test.maintenance ? 1u : 0u});
  next(6);
  return lines;
}

// The families form the outer loop because the format wants all lines of one metric together,
// below its header. If a test has at[1] = 90 and at[2] = 180, the pass for family 1 copies 90
// bytes from position 90. The pointers must stay valid during the call, and their order is the
// order of the tests in each family.
std::string AssembleMetricsText(const std::vector<const TestMetricLines*>& tests, const MetricsSnapshot& service) {
  std::size_t size = 8192;
  for (const TestMetricLines* lines : tests) size += lines->text.size();
  std::string out;
  out.reserve(size);
  for (std::size_t f = 0; f < TestMetricLines::kFamilies; ++f) {
    AppendHeader(out, kTestFamilies[f].name, kTestFamilies[f].type, kTestFamilies[f].help);
    for (const TestMetricLines* lines : tests)
      out.append(lines->text, lines->at[f], lines->at[f + 1] - lines->at[f]);
  }

  AppendHeader(out, "orbeline_monitoring", "gauge", "1 while monitoring is on, 0 while it is turned off.");
  AppendSample(out, "orbeline_monitoring", service.monitoringOn ? 1 : 0);
  AppendHeader(out, "orbeline_runs_total", "counter", "Test runs applied since the service started, by test kind.");
  // Kinds without runs are written with 0 as well, so their series exist from the first scrape.
  for (int kind = 0; kind < kTestKindCount; ++kind) {
    out += "orbeline_runs_total{kind=\"";
    out += KindLabel(kind);
    out += "\"} ";
    AppendNumber(out, service.runsByKind[static_cast<std::size_t>(kind)]);
    out += '\n';
  }
  AppendHeader(out, "orbeline_skipped_runs_total", "counter",
               "Due runs skipped since the service started because no worker was free in time.");
  AppendSample(out, "orbeline_skipped_runs_total", static_cast<double>(service.skippedRuns));
  AppendHeader(out, "orbeline_workers", "gauge", "Worker threads in the pool.");
  AppendSample(out, "orbeline_workers", static_cast<double>(service.workers));
  AppendHeader(out, "orbeline_workers_busy", "gauge", "Worker threads running a test.");
  AppendSample(out, "orbeline_workers_busy", static_cast<double>(service.busyWorkers));
  AppendHeader(out, "orbeline_main_thread_queue_length", "gauge",
               "Database writes handed to the main thread and not yet taken.");
  AppendSample(out, "orbeline_main_thread_queue_length", static_cast<double>(service.mainQueueLength));
  AppendHeader(out, "orbeline_http_responses_total", "counter",
               "Answers of the web server since the service started, by status class.");
  // answers begins with the 1xx class, which is not shown, so class c is read from index c + 1:
  // "2xx" comes from answers[1].
  static const char* const kClasses[] = {"2xx", "3xx", "4xx", "5xx"};
  for (std::size_t c = 0; c < 4; ++c) {
    out += "orbeline_http_responses_total{code=\"";
    out += kClasses[c];
    out += "\"} ";
    AppendNumber(out, service.answers[c + 1]);
    out += '\n';
  }

  // Without process figures the whole block is left out. A single figure that is NaN is skipped
  // together with its header, so no family appears without a sample here.
  if (const auto& p = service.process) {
    const struct {
      const char* name;
      const char* type;
      const char* help;
      double value;
    } figures[] = {
        {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", p->cpuSeconds},
        {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", p->residentBytes},
        {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", p->virtualBytes},
        {"process_open_fds", "gauge", "Number of open file descriptors.", p->openFds},
        {"process_max_fds", "gauge", "Maximum number of open file descriptors.", p->maxFds},
        {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
         p->startTimeSeconds},
    };
    for (const auto& figure : figures) {
      if (std::isnan(figure.value)) continue;
      AppendHeader(out, figure.name, figure.type, figure.help);
      AppendSample(out, figure.name, figure.value);
    }
  }
  return out;
}

// Renders each test anew and, unlike MetricsCache, does not leave out a repeated GUID. The
// pointers are taken in a second pass, once lines has its final size, because growing the vector
// could move its elements.
std::string BuildMetricsText(const MetricsSnapshot& snapshot) {
  std::vector<TestMetricLines> lines;
  lines.reserve(snapshot.tests.size());
  for (const auto& test : snapshot.tests) lines.push_back(RenderTestMetrics(test, snapshot.monitoringOn));
  std::vector<const TestMetricLines*> pointers;
  pointers.reserve(lines.size());
  for (const auto& l : lines) pointers.push_back(&l);
  return AssembleMetricsText(pointers, snapshot);
}

}  // namespace orl
