/*
 * Builds the metrics answer from a test list while reusing the lines of tests that did not change.
 * Text works in two passes under one lock: the first compares each record with its kept Source and
 * clears rendered on a difference, the second resolves folder names, renders what is not rendered
 * and collects pointers to the lines. These are then joined with the service figures, and entries
 * that this scrape did not meet are dropped. The entries, the generation counter and the converted
 * hour are shared state guarded by mu_.
 */
#include "service/web/MetricsCache.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/DateTime.h"
#include "common/TestKindTable.h"
#include "service/core/TServerConnection.h"
#include "service/engine/RunFigures.h"
#include "service/engine/TestList.h"

namespace orl {
namespace {

bool SameOwner(const std::weak_ptr<TServerConnection>& a, const std::shared_ptr<TServerConnection>& b) {
  // Compares the control blocks, not the addresses. The weak_ptr keeps its control block alive, so
  // a new record placed at a deleted one's address still counts as different, and it works on an
  // expired pointer too.
  return !a.owner_before(b) && !b.owner_before(a);
}

// Equal as stored values: NaN equals NaN, so a failed run's value does not render the lines anew.
bool SameValue(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

}  // namespace

double MetricsCache::UnixSeconds(double dateTime) {
  std::tm t{};
  int millisecond = 0;
  DecodeDateTime(dateTime, t, &millisecond);
  // Local time maps to the epoch one to one within an hour (offsets change on whole hours), and the
  // tests' last runs mostly fall into the same hour: mktime, which looks at the time zone each
  // time, runs once per hour met in a row rather than once per test.
  const std::int64_t hour = ((std::int64_t{t.tm_year} * 12 + t.tm_mon) * 31 + t.tm_mday) * 24 + t.tm_hour;
  // The key is unique per local hour because tm_mday runs from 1 to 31. For 2024-03-05
  // 14:30:15.250 it is ((124 * 12 + 2) * 31 + 5) * 24 + 14 = 1108694, and the result is hourStart_
  // + 1800 + 15 + 0.25.
  if (hour != hourKey_) {
    std::tm start = t;
    start.tm_min = 0;
    start.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving time applies at that hour.
    start.tm_isdst = -1;
    hourKey_ = hour;
    hourStart_ = static_cast<double>(std::mktime(&start));
  }
  return hourStart_ + t.tm_min * 60 + t.tm_sec + millisecond / 1000.0;
}

MetricsSnapshot::Test MetricsCache::ToTest(const Entry& entry) {
  const Source& s = entry.source;
  MetricsSnapshot::Test test;
  test.guid = s.guid;
  test.name = s.name;
  test.folder = entry.folder;
  test.kind = s.kind;
  test.active = s.active;
  test.state = s.state;
  test.lastRunSeconds = s.lastTested != 0 ? UnixSeconds(s.lastTested) : 0;
  test.value = s.measured;
  test.maintenance = s.maintenance;
  // Kinds whose value is the stored RESULT_VALUE show it before their first run since the start.
  if (!test.value && s.lastTested != 0 &&
      TestKindTable::Find(s.kind) && TestKindTable::Find(s.kind)->measured == MeasuredValue::kResultValue)
    test.value = s.resultValue;
  test.runs = s.total > 0 ? static_cast<std::uint64_t>(s.total) : 0;
  // A total of 10 with 7 successful gives 3 failures. A successful count above the total gives 0
  // instead of wrapping round, and a negative one counts as 0.
  test.failures = s.total > s.successful ? static_cast<std::uint64_t>(s.total) - static_cast<std::uint64_t>(std::max(s.successful, 0)) : 0;
  return test;
}

std::string MetricsCache::Text(const TestList& list, const RunFigures* runs, const MetricsSnapshot& service,
                               const std::function<bool(const std::string& guid)>& inMaintenance) {
  const auto snapshot = list.Snapshot();
  // measured runs parallel to snapshot: measured[i] belongs to snapshot[i]. Without runs it holds
  // as many empty values.
  const auto measured = runs ? runs->LastMeasured(snapshot) : std::vector<std::optional<double>>(snapshot.size());
  const bool monitoringOn = service.monitoringOn;

  // Held to the end, also while inMaintenance is called, so that callback must not call back into
  // this cache: the mutex is not recursive.
  std::lock_guard g(mu_);
  const std::uint64_t generation = ++generation_;
  // Folder names are gathered over the whole first pass, since a folder may stand after its tests
  // in the list.
  std::unordered_map<std::string, std::string> folders;
  std::vector<Entry*> order;
  order.reserve(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const auto& record = snapshot[i];
    Entry* entry = nullptr;
    record->ReadWithState([&](const TestFields& t, int state) {
      if (t.IsFolder()) {
        folders.emplace(t.GUID, t.NAME);
        return;
      }
      Entry& e = entries_[record.get()];
      // A new entry has an empty owner and so takes this branch too. For a reused address it
      // discards the lines of the former record.
      if (!SameOwner(e.owner, record)) {
        e = Entry();
        e.owner = record;
      }
      Source& s = e.source;
      // RESULT_VALUE is compared by its bytes, because a NaN compared with != would differ from
      // itself and force a rendering at every scrape.
      if (!e.rendered || s.guid != t.GUID || s.name != t.NAME || s.parentGuid != t.PARENT_GUID ||
          s.kind != t.COMM_TYPE || s.active != t.ACTIVE || s.state != state || s.lastTested != t.LAST_TESTED ||
          s.total != t.TOTAL_TESTS || s.successful != t.TOTAL_SUCCESSFUL_TESTS ||
          std::memcmp(&s.resultValue, &t.RESULT_VALUE, sizeof(double)) != 0) {
        s.guid = t.GUID;
        s.name = t.NAME;
        s.parentGuid = t.PARENT_GUID;
        s.kind = t.COMM_TYPE;
        s.active = t.ACTIVE;
        s.state = state;
        s.lastTested = t.LAST_TESTED;
        s.total = t.TOTAL_TESTS;
        s.successful = t.TOTAL_SUCCESSFUL_TESTS;
        s.resultValue = t.RESULT_VALUE;
        e.rendered = false;
      }
      entry = &e;
    });
    if (!entry) continue;
    if (!SameValue(entry->source.measured, measured[i])) {
      entry->source.measured = measured[i];
      entry->rendered = false;
    }
    // Asked outside the record's lock: the calendar reads the records of the test's folders.
    const bool maintenance = inMaintenance && inMaintenance(entry->source.guid);
    if (entry->source.maintenance != maintenance) {
      entry->source.maintenance = maintenance;
      entry->rendered = false;
    }
    if (entry->monitoringOn != monitoringOn) {
      entry->monitoringOn = monitoringOn;
      entry->rendered = false;
    }
    entry->seen = generation;
    // The pointer stays valid while further entries are added: an unordered_map does not move its
    // elements on a rehash.
    order.push_back(entry);
  }

  std::vector<const TestMetricLines*> lines;
  lines.reserve(order.size());
  std::unordered_set<std::string_view> shown;
  shown.reserve(order.size() * 2);
  for (Entry* entry : order) {
    // The views point into the entries' own GUIDs, which this pass leaves unchanged.
    if (!shown.insert(entry->source.guid).second) continue;
    const auto folder = folders.find(entry->source.parentGuid);
    const std::string_view folderName = folder == folders.end() ? std::string_view() : std::string_view(folder->second);
    // Compared by name, so renaming a folder renders its tests anew although their own records did
    // not change.
    if (entry->folder != folderName) {
      entry->folder = folderName;
      entry->rendered = false;
    }
    if (!entry->rendered) {
      entry->lines = RenderTestMetrics(ToTest(*entry), monitoringOn);
      entry->rendered = true;
    }
    lines.push_back(&entry->lines);
  }
  std::string text = AssembleMetricsText(lines, service);
  // Only after the text is assembled, since lines points into the entries. Removed tests, and
  // records that have become folders, were not stamped with this generation and go here.
  std::erase_if(entries_, [generation](const auto& item) { return item.second.seen != generation; });
  return text;
}

std::size_t MetricsCache::Kept() {
  std::lock_guard g(mu_);
  return entries_.size();
}

}  // namespace orl
