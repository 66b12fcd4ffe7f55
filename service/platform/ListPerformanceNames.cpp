/*
 * Takes a snapshot of a machine's performance data, appends the requested names to the caller's
 * list and then sorts it. Each stage has its own try block: a failed snapshot returns with the
 * list untouched, while a failure during collection keeps the names added so far and still sorts
 * them.
 */
#include "service/platform/ListPerformanceNames.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "common/Text.h"
#include "service/platform/TPerformanceData.h"

namespace orl {
namespace {

void SortUnique(std::vector<std::string>& list) {
  // Equal text ignoring case is ordered by its bytes, so identical names end up side by side, as
  // unique needs. "CPU" and "cpu" both stay.
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    const int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

void ListPerformanceNames(PerformanceDataSource& source, const std::string& machine, const std::string& object,
                          bool wantCounters, bool wantInstances, std::vector<std::string>& list) {
  std::unique_ptr<TPerformanceData> reader;
  try {
    reader = std::make_unique<TPerformanceData>(source);
    reader->SetRemoteMachine(machine);
    reader->TakeSnapshot();
  } catch (...) {
    return;
  }
  try {
    const std::string path = Trim(object);
    if (!path.empty()) {
      // An object index still negative after FindPath means no match, and nothing is added.
      int o = -1, c = -1, i = -1;
      reader->FindPath(path, o, c, i);
      // With an object given and both flags set, neither branch applies and no names are added.
      if (o >= 0 && wantInstances && !wantCounters) {
        const int n = reader->InstanceCount(o);
        for (int k = 0; k < n; ++k) list.push_back(reader->InstanceName(o, k));
      } else if (o >= 0 && !wantInstances) {
        const int n = reader->CounterCount(o);
        for (int k = 0; k < n; ++k) list.push_back(reader->CounterName(o, k));
      }
    } else if (!wantCounters && !wantInstances) {
      const int n = reader->ObjectCount();
      for (int k = 0; k < n; ++k) list.push_back(reader->ObjectName(k));
    }
  } catch (...) {
  }
  try {
    SortUnique(list);
  } catch (...) {
  }
}

}  // namespace orl
