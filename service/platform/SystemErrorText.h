#pragma once

#include <string>

namespace orl {

// The system's text for an error number (errno), for example "No such file or directory"; empty
// when the system has no text for it. Any thread.
std::string SystemErrorText(int code);

}  // namespace orl
