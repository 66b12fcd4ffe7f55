#pragma once

#include <cstdint>
#include <string>

namespace orl {

// Text conversions between the program's UTF-8 and the UTF-16 of performance data blocks. Invalid
// sequences and unpaired surrogates become U+FFFD. Any thread.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace orl
