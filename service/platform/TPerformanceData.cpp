/*
 * Connects to a machine's performance data on first use and serves object, counter and instance
 * queries from a current snapshot. The setters only mark the state stale; the next query or
 * TakeSnapshot runs Initialise, which reconnects, reloads the name tables and takes a first
 * snapshot. TakeSnapshot then moves the current snapshot to previous_ and puts a fresh one in its
 * place.
 */
#include "service/platform/TPerformanceData.h"

#include <strings.h>

#include "service/platform/PerformanceDataSource.h"
#include "service/platform/TExRegistry.h"

namespace orl {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

TPerformanceData::TPerformanceData(PerformanceDataSource& source) : source_(source) {}

TPerformanceData::~TPerformanceData() = default;

void TPerformanceData::SetRemoteMachine(const std::string& machine) {
  // Setting the same name again keeps the connection and both snapshots.
  if (machine == remoteMachine_) return;
  remoteMachine_ = machine;
  initialised_ = false;
}

void TPerformanceData::SetPerformanceObject(const std::string& object) {
  if (object == performanceObject_) return;
  performanceObject_ = object;
  initialised_ = false;
}

void TPerformanceData::Initialise() {
  // Cleared first so that an exception in any later step leaves the object uninitialised, and the
  // next use starts over.
  initialised_ = false;
  current_.reset();
  previous_.reset();
  dataKey_.reset();
  std::string machine = remoteMachine_;
  // "srv" becomes "\\srv"; a name that already starts with a backslash, or an empty one for this
  // machine, passes unchanged.
  if (!machine.empty() && machine.front() != '\\') machine = "\\\\" + machine;
  dataKey_ = source_.ConnectDataRoot(machine);
  counterNames_.clear();
  helpTexts_.clear();
  TExRegistry registry(source_.ConnectRegistry(machine));
  // The result needs no check: with no key open, the ReadMultiSz below throws.
  registry.OpenKeyReadOnly(PerformanceDataSource::kPerflibKey);
  registry.ReadMultiSz("Counter", counterNames_);
  registry.ReadMultiSz("Help", helpTexts_);
  // Built after the name tables are filled, as it is handed this object.
  current_ = std::make_unique<TPerformanceDataSnapshot>(*this, *dataKey_, performanceObject_);
  initialised_ = true;
}

TPerformanceDataSnapshot& TPerformanceData::Current() {
  if (!initialised_) Initialise();
  return *current_;
}

TPerformanceDataSnapshot& TPerformanceData::TakeSnapshot() {
  if (!initialised_) Initialise();
  // Built before the members move, so a failure here leaves the current and previous snapshots as
  // they were. A reference returned earlier for the current snapshot survives this call, but not
  // the next one.
  auto next = std::make_unique<TPerformanceDataSnapshot>(*this, *dataKey_, performanceObject_);
  previous_ = std::move(current_);
  current_ = std::move(next);
  return *current_;
}

int TPerformanceData::ObjectCount() { return Current().ObjectCount(); }

std::string TPerformanceData::ObjectName(int object) { return Current().ObjectName(object); }

int TPerformanceData::CounterCount(int object) { return Current().CounterCount(object); }

std::string TPerformanceData::CounterName(int object, int counter) { return Current().CounterName(object, counter); }

int TPerformanceData::InstanceCount(int object) { return Current().InstanceCount(object); }

std::string TPerformanceData::InstanceName(int object, int instance) {
  return Current().InstanceName(object, instance);
}

// Accepts "object", "object\counter" or "object\instance\counter", compared without regard to
// case; the first match wins among duplicates. An index stays -1 when its part is absent or not
// found, and on false the parts matched earlier keep their index.
bool TPerformanceData::FindPath(const std::string& path, int& object, int& counter, int& instance) {
  object = counter = instance = -1;
  std::string objectName = path, counterName, instanceName;
  bool wantCounter = false, wantInstance = false;
  if (const auto first = path.find('\\'); first != std::string::npos) {
    objectName = path.substr(0, first);
    // The first and last backslash delimit the instance, so it may contain backslashes itself:
    // "Disk\a\b\Reads" gives instance "a\b" and counter "Reads". With a single backslash both
    // positions coincide and there is no instance.
    const auto last = path.rfind('\\');
    wantCounter = true;
    counterName = path.substr(last + 1);
    if (last != first) {
      wantInstance = true;
      instanceName = path.substr(first + 1, last - first - 1);
    }
  }
  auto& snapshot = Current();
  const int objects = snapshot.ObjectCount();
  for (int o = 0; o < objects && object < 0; ++o)
    if (SameText(snapshot.ObjectName(o), objectName)) object = o;
  if (object < 0) return false;
  if (wantCounter) {
    const int counters = snapshot.CounterCount(object);
    for (int c = 0; c < counters && counter < 0; ++c)
      if (SameText(snapshot.CounterName(object, c), counterName)) counter = c;
    if (counter < 0) return false;
  }
  if (wantInstance) {
    const int instances = snapshot.InstanceCount(object);
    for (int i = 0; i < instances && instance < 0; ++i)
      if (SameText(snapshot.InstanceName(object, i), instanceName)) instance = i;
    if (instance < 0) return false;
  }
  return true;
}

}  // namespace orl
