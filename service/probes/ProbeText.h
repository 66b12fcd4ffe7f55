#pragma once

#include <string>

namespace orl {

// Lower case of a UTF-8 text for the probes' case-insensitive searches; bytes that are not UTF-8 stay
// as they are. Pure; any thread.
std::string LowerText(const std::string& text);

}  // namespace orl
