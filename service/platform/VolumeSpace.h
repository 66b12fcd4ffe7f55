#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orl {

// Free space of a volume as the file system reports it: space available to unprivileged users is
// blockSize x blocksAvailable bytes.
struct VolumeSpace {
  std::uint64_t blockSize = 0;
  std::uint64_t blocksAvailable = 0;
};

// Asks for the free space of the volume that holds path; returns 0, or the error number (errno)
// when the path cannot be read. Any thread.
using VolumeSpaceQuery = std::function<int(const std::string& path, VolumeSpace& out)>;

// The system's query (statvfs: fragment size and blocks available to unprivileged users).
int QueryVolumeSpace(const std::string& path, VolumeSpace& out);

}  // namespace orl
