#pragma once

#include <string>

namespace orl {

// A newly generated random GUID in its 38-character form: braces around 8-4-4-4-12 upper-case
// hexadecimal digits. Any thread may call it; throws std::system_error only if the system has no
// random source at all.
std::string NewGuid();

// True when text has the 38-character GUID form (hexadecimal digits of either case).
bool IsGuidForm(const std::string& text);

// A value that should have been a GUID, made safe for one line of a message: at most 60 bytes,
// control characters and bytes above 126 as \xNN. Any thread.
std::string GuidForMessage(const std::string& text);

}  // namespace orl
