#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orl {

// The four version numbers a program file carries (major.minor.release.build).
struct FileVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t release = 0;
  std::uint32_t build = 0;
};

// Reads the version numbers embedded in a program file at build time (an ELF note named
// "Orbeline", see orl_embed_file_version in service/platform/CMakeLists.txt). Throws
// std::runtime_error "Cannot get file version information for <file>" when the file cannot be read
// or carries no version. Any thread.
FileVersion GetFileVersion(const std::string& file);

}  // namespace orl
