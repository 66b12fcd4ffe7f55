#pragma once

#include <memory>
#include <string>

#include "common/Registry.h"
#include "service/platform/PerformanceDataRoot.h"

namespace orl {

// Where the performance data of a machine comes from: its performance data root and its registry
// holding the counter name table ("Counter" and "Help" multi-string values under kPerflibKey, title
// index and text alternately). Any thread; what it returns belongs to the caller's thread.
class PerformanceDataSource {
 public:
  static constexpr const char* kPerflibKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009";

  virtual ~PerformanceDataSource() = default;
  // Connects to the performance data root of machine (empty for this machine, otherwise "\\name").
  // Throws std::system_error when the machine cannot be connected.
  virtual std::unique_ptr<PerformanceDataRoot> ConnectDataRoot(const std::string& machine) = 0;
  // Connects to the local-machine registry root of machine (same names). Throws std::system_error
  // when the machine cannot be connected.
  virtual std::unique_ptr<Registry> ConnectRegistry(const std::string& machine) = 0;
};

}  // namespace orl
