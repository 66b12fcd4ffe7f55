#include "service/probes/DiskSpaceProbe.h"

#include <cerrno>
#include <cstdio>

#include "service/core/TServerConnection.h"
#include "service/platform/SystemErrorText.h"

namespace orl {

int DiskSpaceTest(TServerConnection& test) { return DiskSpaceTest(test, QueryVolumeSpace); }

int DiskSpaceTest(TServerConnection& test, const VolumeSpaceQuery& query) {
  const TestFields t = test.Get();
  test.Update([](TestFields& f) { f.RESULT_VALUE = 0; });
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
    test.Update([&](TestFields& f) { f.LAST_ERROR = text; });
    return 1;
  }
  // Space available to unprivileged users: block size x available blocks.
  const double gigabytes =
      static_cast<double>(space.blockSize) * static_cast<double>(space.blocksAvailable) / 1073741824.0;
  test.Update([&](TestFields& f) { f.RESULT_VALUE = gigabytes; });
  char value[64];
  std::snprintf(value, sizeof value, "%.4f", t.FAILCON_VALUE);
  if (t.FAILCON == 0 && gigabytes < t.FAILCON_VALUE) {
    test.Update([&](TestFields& f) { f.LAST_ERROR = std::string("Volume is less than ") + value + " gigabytes"; });
    return 1;
  }
  if (t.FAILCON == 1 && gigabytes > t.FAILCON_VALUE) {
    test.Update([&](TestFields& f) { f.LAST_ERROR = std::string("Volume is greater than ") + value + " gigabytes"; });
    return 1;
  }
  return 0;
}

}  // namespace orl
