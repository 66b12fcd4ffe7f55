/*
 * Renders the state of all tests and folders as one JSON document and keeps its bytes for the
 * pollers. BuildStatusJson walks a snapshot once, writing an object per test and counting the
 * failed ones by parent, then adds the counts to the folders. Availability and maintenance come in
 * through functions, which run only when the cache really builds. StatusJsonPage ties the parts
 * together with one process-wide cache shared by all requests.
 */
#include "service/web/StatusJson.h"

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "service/core/ChangeCounter.h"
#include "service/core/TServerConnection.h"
#include "service/engine/RunFigures.h"
#include "service/engine/TestList.h"
#include "service/web/DayAvailability.h"
#include "service/web/LiveStatusParts.h"
#include "service/web/MaintenancePages.h"
#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// gmtime_r writes to the caller's own struct, so request threads do not share a buffer. 0 gives
// "1970-01-01T00:00:00Z".
std::string IsoUtc(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// An unknown number becomes an explicit null, so the key stays in the document.
nlohmann::json OrNull(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

std::string BuildStatusJson(const TestList& tests, const RunFigures* runs, bool monitoringOn,
                            const AvailabilityOf& availability, const MaintenanceOf& inMaintenance) {
  const auto snapshot = tests.Snapshot();
  // measured runs parallel to snapshot: measured[i] belongs to snapshot[i]. Without runs it holds
  // as many empty values, so the loop needs no special case.
  const auto measured = runs ? runs->LastMeasured(snapshot) : std::vector<std::optional<double>>(snapshot.size());
  nlohmann::json testsJson = nlohmann::json::object();
  nlohmann::json foldersJson = nlohmann::json::object();
  // Counted apart from foldersJson because a folder may stand after its tests in the list.
  std::unordered_map<std::string, int> down;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    TestFields f;
    int state = 0;
    // Fields and state are copied in one read so that they fit together; the availability and
    // maintenance questions below then run outside that read.
    snapshot[i]->ReadWithState([&](const TestFields& t, int s) {
      f = t;
      state = s;
    });
    if (f.IsFolder()) {
      foldersJson[f.GUID] = {{"down", 0}};
      continue;
    }
    const StateWordKind kind = TestStateWordKind(monitoringOn, f.ACTIVE, f.LAST_TESTED, state);
    // Only the direct parent is counted: a failed test in folder B, itself inside folder A, raises
    // B's number and not A's.
    if (kind == StateWordKind::kDown && !f.PARENT_GUID.empty()) ++down[f.PARENT_GUID];
    const auto unit = MeasuredUnit(f.COMM_TYPE);
    nlohmann::json test = {{"state", state},
                           {"word", StateWordText(kind)},
                           {"wordKey", StateWordKey(kind)},
                           {"active", f.ACTIVE},
                           {"topLevel", f.PARENT_GUID.empty()},
                           {"lastTested", nullptr},
                           {"lastTestedSeconds", nullptr},
                           {"lastTestedText", nullptr},
                           {"detail", f.LAST_ERROR},
                           {"value", OrNull(ShownMeasurement(f.COMM_TYPE, f.LAST_TESTED, measured[i], f.RESULT_VALUE))},
                           {"unit", unit ? nlohmann::json(*unit) : nlohmann::json(nullptr)},
                           {"availability", OrNull(availability ? availability(f) : std::nullopt)},
                           {"maintenance", inMaintenance && inMaintenance(f.GUID)}};
    // A LAST_TESTED of 0 means the test has never run; the three time values then stay null
    // instead of showing the zero date.
    if (f.LAST_TESTED != 0) {
      const std::int64_t seconds = UnixSecondsFromDateTime(f.LAST_TESTED);
      test["lastTested"] = IsoUtc(seconds);
      test["lastTestedSeconds"] = seconds;
      test["lastTestedText"] = FormatDateTime(f.LAST_TESTED);
    }
    testsJson[f.GUID] = std::move(test);
  }
  for (auto folder = foldersJson.begin(); folder != foldersJson.end(); ++folder) {
    // Walking the folders rather than the counts drops a count whose PARENT_GUID names no folder
    // in the list.
    const auto it = down.find(folder.key());
    if (it != down.end()) (*folder)["down"] = it->second;
  }
  const nlohmann::json document = {{"monitoring", monitoringOn}, {"tests", std::move(testsJson)},
                                   {"folders", std::move(foldersJson)}};
  // -1 writes the document on one line. The library's default handler throws on invalid UTF-8, so
  // a single bad detail text would cost the whole document.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<const std::string> StatusJsonCache::Get(const TestList& tests, const RunFigures* runs,
                                                        bool monitoringOn, double nowSeconds,
                                                        const AvailabilityOf& availability,
                                                        const MaintenanceOf& inMaintenance) {
  // Both counts are read before the walk and each only rises, so their sum moves with either.
  const std::uint64_t count = ChangeCounter::Current() + ChangeCounter::RecordUpdates();
  return kept_.Get(&tests, count, monitoringOn, nowSeconds, KeptBytes::Rules{1.0, 60.0},
                   [&] { return BuildStatusJson(tests, runs, monitoringOn, availability, inMaintenance); });
}

AvailabilityOf CurrentAvailability(PageContext& context) {
  static DayAvailability days;
  // The time is taken once, so that all tests of one document are measured against the same
  // moment. The static days needs no capture; context is held by reference and must outlive the
  // returned function.
  const double now = context.GetClock().Now();
  return [&context, now](const TestFields& t) {
    return days.Percent(context.Database(), t.GUID, t.LAST_TESTED, t.MONITORING_STARTED, now);
  };
}

void StatusJsonPage(PageContext& context, WebRequest&, WebResponse& response) {
  static StatusJsonCache cache;
  const double now = context.GetClock().Now();
  // The clock counts in days and the cache in seconds: half a day, 0.5, becomes 43200.
  // CurrentAvailability only makes the function here; no test is looked up unless the cache
  // builds.
  auto body = cache.Get(context.Tests(), context.Runs(), context.MonitoringOn(), now * 86400.0,
                        CurrentAvailability(context),
                        [&context](const std::string& guid) { return InMaintenance(context, guid); });
  response.SetContentType("application/json");
  response.AddHeader("Cache-Control", "no-store");
  response.SetSharedContent(std::move(body));
}

}  // namespace orl
