/*
 * Turns passwords into hexadecimal text and back by exclusive or with a repeating key. Scramble
 * and Unscramble both take their key bytes from KeyByte and count positions from 1, so applying
 * the same phrase a second time restores the text.
 */
#include "common/PasswordScrambler.h"

#include "common/Registry.h"

namespace orl {

const char* const PasswordScrambler::kDefaultKeyPhrase = "Ormcvzmc-7We8Ra9Kq8Vn6Ox8Rt2Pn5Kp5Nd9Iq";
const char* const PasswordScrambler::kKeyPhraseKey = "Software\\YAR Software, Inc.\\Orbeline\\Security";
const char* const PasswordScrambler::kKeyPhraseValue = "PasswordKeyPhrase";

PasswordScrambler::PasswordScrambler(std::string keyPhrase) : key_(std::move(keyPhrase)) {
  if (key_.size() != kKeyLength) throw std::invalid_argument("the password key phrase must have 39 characters");
}

PasswordScrambler PasswordScrambler::FromRegistry(Registry& registry) {
  // Asked first because ReadString treats a missing value as an error. An override that is present
  // but unusable throws instead of falling back to the default phrase.
  if (registry.ValueExists(kKeyPhraseKey, kKeyPhraseValue))
    return PasswordScrambler(registry.ReadString(kKeyPhraseKey, kKeyPhraseValue));
  return PasswordScrambler();
}

unsigned char PasswordScrambler::KeyByte(std::size_t position) const {
  // Position 1 gives key_[0], 38 gives key_[37], 39 gives 0 and 40 starts over at key_[0]. The
  // constructor's length check keeps the index in range.
  const std::size_t r = position % kKeyLength;
  return r == 0 ? 0 : static_cast<unsigned char>(key_[r - 1]);
}

std::string PasswordScrambler::Scramble(const std::string& plain) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(plain.size() * 2);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(plain[i]) ^ KeyByte(i + 1);
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string PasswordScrambler::Unscramble(const std::string& scrambled) const {
  std::string out;
  bool ended = false;  // every pair is still checked after the terminating zero byte
  // k numbers the pairs from 1, so it equals the position Scramble used for that byte. With 5
  // characters only k = 1 and 2 run.
  for (std::size_t k = 1; 2 * k <= scrambled.size(); ++k) {
    const int hi = HexDigit(scrambled[2 * k - 2]);
    const int lo = HexDigit(scrambled[2 * k - 1]);
    if (hi < 0 || lo < 0)
      throw ConversionError("'" + scrambled.substr(2 * k - 2, 2) + "' is not a valid hexadecimal value");
    const unsigned char c = static_cast<unsigned char>((hi << 4) | lo) ^ KeyByte(k);
    if (c == 0) ended = true;
    if (!ended) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace orl
