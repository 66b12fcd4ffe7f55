/*
 * Measures the free space of a volume with statvfs and compares it with the test's limit, writing
 * value and error text back through Update.
 */
#include "service/probes/DiskSpaceTest.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/core/TServerConnection.h"

namespace orl {

int DiskSpaceTest(TServerConnection& test) {
  // Works on a copy, so path, condition and limit stay the same throughout.
  const TestFields t = test.Get();
  test.Update([](TestFields& f) { f.RESULT_VALUE = 0; });
  struct statvfs vfs {};
  if (::statvfs(t.ADDRESS.c_str(), &vfs) != 0) {
    // Taken at once, before another call can change errno.
    const std::string error = std::strerror(errno);
    test.Update([&](TestFields& f) { f.LAST_ERROR = error; });
    return 1;
  }
  // Space available to unprivileged users: fragment size x available blocks.
  const double gigabytes = static_cast<double>(vfs.f_frsize) * static_cast<double>(vfs.f_bavail) / 1073741824.0;
  test.Update([&](TestFields& f) { f.RESULT_VALUE = gigabytes; });
  char value[64];
  std::snprintf(value, sizeof value, "%.4f", t.FAILCON_VALUE);
  // Both comparisons are strict: free space equal to the limit passes, as does any FAILCON other
  // than 0 or 1.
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
