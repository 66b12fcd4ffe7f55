/*
 * Makes, checks and quotes GUID text. NewGuid and IsGuidForm share one 38-character layout, so a
 * change to its braces or hyphens belongs in both. GuidForMessage is for text that is not a GUID
 * and may hold any bytes.
 */
#include "common/Guid.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orl {

std::string NewGuid() {
  std::uint8_t b[16];
  std::size_t got = 0;
  // getrandom may hand over fewer bytes than asked for or be interrupted by a signal, so the loop
  // runs until all 16 are filled.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  out += '}';
  return out;
}

std::string GuidForMessage(const std::string& text) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so that a literal \x41 in the text cannot be taken for an
    // escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  if (text.size() > 60) out += "...";
  return out;
}

bool IsGuidForm(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace orl
