#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/platform/PerformanceDataSource.h"

namespace orl {

// The performance data of this machine, built from /proc and statvfs into a performance data block
// at every read, with its counter name table. Objects: System and Memory (no instances), Processor
// (an instance per CPU and "_Total"), LogicalDisk (an instance per mounted file system with a size,
// named by its mount point), Network Interface (an instance per interface) and Process (an instance
// per process, named by its command name). Counter values are the raw running counts and times of
// the kernel in the block's time base (100 ns ticks since boot). Only this machine can be read:
// another machine name is a connection error. Any thread.
class ProcPerformanceSource final : public PerformanceDataSource {
 public:
  // procRoot: where the proc file system is mounted (tests use a prepared folder).
  explicit ProcPerformanceSource(std::string procRoot = "/proc");

  std::unique_ptr<PerformanceDataRoot> ConnectDataRoot(const std::string& machine) override;
  std::unique_ptr<Registry> ConnectRegistry(const std::string& machine) override;

  // A new block for valueName: "Global" (every object), "Costly" (Process) or title indices in
  // decimal separated by blanks. Throws std::system_error (EINVAL) for any other value name.
  std::vector<std::uint8_t> BuildBlock(const std::string& valueName) const;

  // The name table ("Counter") and help table ("Help"): title index and text alternately.
  static const std::vector<std::string>& CounterTable();
  static const std::vector<std::string>& HelpTable();

 private:
  std::string procRoot_;
};

}  // namespace orl
