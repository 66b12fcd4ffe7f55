#pragma once

#include <string>

namespace orl {

// Full path of the running program file (from /proc/self/exe); empty when it cannot be read.
std::string ProgramPath();

// Folder of the running program file, ending with "/".
std::string ProgramFolder();

}  // namespace orl
