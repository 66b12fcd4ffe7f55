#pragma once

#include <string>
#include <vector>

namespace orl {

class PerformanceDataSource;

// Fills list with names from the performance data of machine (empty: this machine):
// - object blank, neither flag: the names of all objects;
// - object given (a name or a longer path, found as TPerformanceData::FindPath finds it):
//   wantInstances without wantCounters: the names of its instances; without wantInstances: the
//   names of its counters.
// Then the whole list is sorted (letter case ignored) and every name is kept once. Never throws: a
// machine that cannot be read, or a damaged block, leaves what was collected (usually nothing).
// Any thread; the reader it uses lives only for the call.
void ListPerformanceNames(PerformanceDataSource& source, const std::string& machine, const std::string& object,
                          bool wantCounters, bool wantInstances, std::vector<std::string>& list);

}  // namespace orl
