#pragma once

namespace orl {

// The service process's own resource figures as the usual process metrics give them. A plain value;
// a figure the system could not give is NaN.
struct ProcessFigures {
  double cpuSeconds = 0;        // user and system CPU time since the process started
  double residentBytes = 0;     // resident set size
  double virtualBytes = 0;      // virtual memory size
  double openFds = 0;           // open file descriptors
  double maxFds = 0;            // the soft limit of open file descriptors (+Inf when unlimited)
  double startTimeSeconds = 0;  // the process's start, seconds since the Unix epoch
};

}  // namespace orl
