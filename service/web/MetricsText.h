#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/web/MetricsSnapshot.h"

// The text exposition format 0.0.4 of "/metrics", written from plain data. Families:
//   per test, labels guid, name, folder (its folder's name, empty at top level) and kind:
//     orbeline_test_up (gauge)  1 available, 0 unavailable; left out while the test is switched off,
//         monitoring is off, it has never run, or a notification is pending (neither up nor down yet)
//     orbeline_test_state (gauge)  0 available, 1 notification pending, 2 unavailable, 3 not
//         monitoring (switched off, or monitoring off)
//     orbeline_test_last_run_timestamp_seconds (gauge)  left out before the first run
//     orbeline_test_value (gauge)  the last measured value: the answer time in ms for network tests
//         (NaN for a failed run), GB free for disk space, the counter for performance monitor tests;
//         left out for kinds that measure nothing
//     orbeline_test_runs_total, orbeline_test_failures_total (counters)  the record's stored totals;
//         they start again when the test's statistics are reset (a counter reset to the scraper)
//   service-wide:
//     orbeline_monitoring (gauge), orbeline_runs_total{kind} (counter, every kind),
//     orbeline_skipped_runs_total (counter), orbeline_workers and orbeline_workers_busy (gauges),
//     orbeline_main_thread_queue_length (gauge), orbeline_http_responses_total{code="2xx".."5xx"}
//     (counter), and the process figures process_cpu_seconds_total, process_resident_memory_bytes,
//     process_virtual_memory_bytes, process_open_fds, process_max_fds, process_start_time_seconds
//     (each left out when it cannot be read).
// The kind label is the kind's word in TestKindTable: its display name in lower case with every run of
// other characters than letters and digits turned into one "_" ("Disk Space" disk_space, "DNS (TCP)"
// dns_tcp, "Service (systemd)" service_systemd); "unknown" for a number without a kind. Every function may be called from any thread.
namespace orl {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value between its double quotes: backslash, double quote and new line escaped (\\, \",
// \n); bytes that are not UTF-8 become U+FFFD, so the scraper never refuses the whole answer.
std::string EscapeLabelValue(std::string_view text);
// A HELP text: backslash and new line escaped.
std::string EscapeHelpText(std::string_view text);
// A sample value as the scrapers read it: the shortest text that reads back as the same double,
// "NaN", "+Inf", "-Inf".
std::string FormatSampleValue(double value);
// The kind label of a stored kind number (see above).
const std::string& KindLabel(int kind);

// The lines of one test, family by family: the lines of family f are text[at[f], at[f + 1]).
struct TestMetricLines {
  static constexpr std::size_t kFamilies = 7;
  std::string text;
  std::array<std::uint32_t, kFamilies + 1> at{};
};

// The lines of one test (what depends on the test alone, so it can be kept while the test is unchanged).
TestMetricLines RenderTestMetrics(const MetricsSnapshot::Test& test, bool monitoringOn);

// The whole answer: the per-test families (HELP and TYPE once each, then every test's lines of that
// family in the order given), then the service-wide figures of service (its tests are not read).
std::string AssembleMetricsText(const std::vector<const TestMetricLines*>& tests, const MetricsSnapshot& service);

// The whole answer for a snapshot: RenderTestMetrics of each test, then AssembleMetricsText.
std::string BuildMetricsText(const MetricsSnapshot& snapshot);

}  // namespace orl
