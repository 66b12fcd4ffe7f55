/*
 * Lower-cases text in one pass, handling ASCII directly and decoding longer UTF-8 sequences to a
 * code point that is lowered and encoded again. Each branch writes as many bytes as it consumes,
 * so the result has the input's length.
 */
#include "service/probes/ProbeText.h"

#include <Poco/Unicode.h>

namespace orl {

std::string LowerText(const std::string& text) {
  // UTF-8 is decoded by hand so that bytes of other encodings pass through unchanged.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    // The lead byte gives the length: 0xC3 means 2, while a stray continuation byte gives 0 and
    // counts as invalid.
    const std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    // For "Ä" (C3 84) the mask 0x1F leaves 3, the loop makes 0xC4, and its lower case 0xE4 is
    // written as C3 A4.
    int cp = valid ? c & (0x7F >> len) : 0;
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      // Copying a single byte lets decoding resume at the very next one.
      out += text[i++];
      continue;
    }
    const int lower = Poco::Unicode::toLower(cp);
    const std::size_t lowerLen = lower < 0x800 ? 2 : lower < 0x10000 ? 3 : 4;
    if (lower < 0x80 || lowerLen != len) {
      out.append(text, i, len);  // keep the byte length; such pairs are rare
    } else if (len == 2) {
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (len == 3) {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lower >> 18));
      out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    i += len;
  }
  return out;
}

}  // namespace orl
