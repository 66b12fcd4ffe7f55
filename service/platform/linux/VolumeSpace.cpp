/*
 * Reports a volume's free space through statvfs, returning 0 or the error number.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "service/platform/VolumeSpace.h"

namespace orl {

int QueryVolumeSpace(const std::string& path, VolumeSpace& out) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return errno ? errno : EIO;
  // f_bavail counts units of f_frsize, hence its preference over f_bsize.
  out.blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  out.blocksAvailable = vfs.f_bavail;
  return 0;
}

}  // namespace orl
