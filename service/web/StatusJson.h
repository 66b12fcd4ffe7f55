#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/core/TestFields.h"
#include "service/web/KeptBytes.h"

// "/status.json": what the main page changes in place while it is open. Per test GUID its state (the
// number, the word, whether it is switched on), when it ran last (ISO 8601 in UTC, Unix seconds, and
// the service's local "YYYY-MM-DD HH:MM:SS" the page shows),
// its detail text, its last measured value with the unit, its availability over the last 24 hours;
// per folder the number of its tests that are down. Any request thread.
namespace orl {

class PageContext;
class RunFigures;
class TestList;
class WebRequest;
class WebResponse;

// A test's availability over the last day, in percent, nothing when unknown.
using AvailabilityOf = std::function<std::optional<double>(const TestFields&)>;
// Whether the test with that GUID is inside a maintenance window now.
using MaintenanceOf = std::function<bool(const std::string& guid)>;

// The document: {"monitoring": bool, "tests": {GUID: {"state", "word", "wordKey", "active", "topLevel", "lastTested",
// "lastTestedSeconds", "lastTestedText", "detail", "value", "unit", "availability", "maintenance"}},
// "folders": {GUID: {"down"}}}.
// Unknown values are null (a test not yet run has no time; kinds without a value have no unit). A GUID
// listed twice is shown by its last record, as the main page does. Texts that are no valid UTF-8 get
// replacement characters. runs and inMaintenance may be null (then no test is in maintenance).
std::string BuildStatusJson(const TestList& tests, const RunFigures* runs, bool monitoringOn,
                            const AvailabilityOf& availability, const MaintenanceOf& inMaintenance = {});

// Keeps the document's bytes until a test record is updated (any field: a run changes its time and
// detail) or the list or monitoring changes, builds at most once a second and renews it once a minute
// (the availability ages; maintenance windows begin and end). Any thread.
class StatusJsonCache {
 public:
  // The current document; nowSeconds a rising count of seconds (see KeptBytes).
  std::shared_ptr<const std::string> Get(const TestList& tests, const RunFigures* runs, bool monitoringOn,
                                         double nowSeconds, const AvailabilityOf& availability,
                                         const MaintenanceOf& inMaintenance = {});

 private:
  KeptBytes kept_;
};

// Each test's availability over the last day from the process's one DayAvailability (status events
// read only for tests that ran since the last ask). The function keeps a reference to context.
AvailabilityOf CurrentAvailability(PageContext& context);

// Answers "/status.json" from the process's one cache: content type application/json, not to be
// stored by caches. Creates no session. Request threads.
void StatusJsonPage(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
