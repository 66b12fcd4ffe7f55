/*
 * Locates the running program through its /proc link; when that cannot be read, the folder is the
 * current directory.
 */
#include "common/ProgramFolder.h"

#include <unistd.h>

#include <climits>

namespace orl {

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length n delimits the path.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace orl
