#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "service/platform/ProcessFigureSource.h"

namespace orl {

// The process's figures read from the proc file system at every call: CPU time, virtual size,
// resident pages and start (self/stat, with the boot time of stat), open descriptors (the entries of
// self/fd, without the one this reading uses) and their soft limit (self/limits). The start time is
// read once and kept. Any thread.
class ProcSelfFigures final : public ProcessFigureSource {
 public:
  // procRoot: where the proc file system is mounted (tests use a prepared folder). ticksPerSecond and
  // pageSize: the kernel's clock tick and page size; 0 asks the system (sysconf).
  explicit ProcSelfFigures(std::string procRoot = "/proc", long ticksPerSecond = 0, long pageSize = 0);

  // Nothing when self/stat cannot be read or parsed; another file that cannot be read gives NaN for
  // its figure.
  std::optional<ProcessFigures> Read() const override;

 private:
  // The start in seconds since the epoch from the start tick of self/stat; NaN when stat has no
  // boot time. Kept after the first success.
  double StartTime(double startTicks) const;

  std::string procRoot_;
  double ticksPerSecond_;
  double pageSize_;
  mutable std::mutex mu_;
  mutable std::optional<double> startTime_;
};

}  // namespace orl
