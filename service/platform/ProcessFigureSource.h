#pragma once

#include <optional>

#include "service/platform/ProcessFigures.h"

namespace orl {

// Where the service reads its own process figures (CPU time, memory, descriptors, start time).
// main wires the reading of /proc (ProcSelfFigures); tests use FakeProcessFigureSource.
class ProcessFigureSource {
 public:
  virtual ~ProcessFigureSource() = default;
  // The figures as they are now; nothing when the process's own status cannot be read at all (a
  // single figure that cannot be read is NaN). Any thread.
  virtual std::optional<ProcessFigures> Read() const = 0;
};

}  // namespace orl
