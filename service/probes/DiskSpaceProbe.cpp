#include "service/probes/DiskSpaceProbe.h"

#include <cerrno>
#include <cstdio>

#include "service/platform/SystemErrorText.h"

namespace orl {

ProbeResult DiskSpaceProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  const VolumeSpaceQuery& query = env.volumeSpace ? env.volumeSpace : VolumeSpaceQuery(QueryVolumeSpace);
  VolumeSpace space;
  int error = EIO;
  try {
    error = query(t.ADDRESS, space);
    // The test editor closes a volume path with a backslash; a path that only exists without it is
    // read without it.
    if (error != 0 && t.ADDRESS.size() > 1 && t.ADDRESS.back() == '\\')
      if (query(t.ADDRESS.substr(0, t.ADDRESS.size() - 1), space) == 0) error = 0;
  } catch (...) {
    error = EIO;
  }
  if (error != 0) {
    std::string text = SystemErrorText(error);
    if (text.empty()) text = "Unknown error " + std::to_string(error);
    return {1, text, 0.0};
  }
  // Space available to unprivileged users: block size x available blocks.
  const double gigabytes =
      static_cast<double>(space.blockSize) * static_cast<double>(space.blocksAvailable) / 1073741824.0;
  char value[64];
  std::snprintf(value, sizeof value, "%.4f", t.FAILCON_VALUE);
  if (t.FAILCON == 0 && gigabytes < t.FAILCON_VALUE)
    return {1, std::string("Volume is less than ") + value + " gigabytes", gigabytes};
  if (t.FAILCON == 1 && gigabytes > t.FAILCON_VALUE)
    return {1, std::string("Volume is greater than ") + value + " gigabytes", gigabytes};
  return {0, std::nullopt, gigabytes};
}

}  // namespace orl
