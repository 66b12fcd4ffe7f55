#pragma once

#include <stdexcept>
#include <string>

namespace orl {

class Registry;

// A scrambled text that does not unscramble (a pair of characters that is not hexadecimal).
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reversible scrambling of stored passwords with a 39-character key phrase: each byte is combined by
// exclusive or with key byte (position mod 39), where remainder 0 leaves the byte unchanged, and
// written as two upper-case hexadecimal digits. Immutable after construction; any thread may use it.
class PasswordScrambler {
 public:
  static constexpr std::size_t kKeyLength = 39;
  // The phrase every installation uses unless the hive overrides it. Stored passwords depend on it:
  // it must never change.
  static const char* const kDefaultKeyPhrase;
  // Registry location of the optional override (machine hive).
  static const char* const kKeyPhraseKey;
  static const char* const kKeyPhraseValue;

  // Throws std::invalid_argument when keyPhrase is not exactly 39 characters long.
  explicit PasswordScrambler(std::string keyPhrase = kDefaultKeyPhrase);

  // The scrambler configured in the hive: the override value when present, else the default phrase.
  // Throws RegistryError for an override of the wrong kind, std::invalid_argument for a wrong length.
  static PasswordScrambler FromRegistry(Registry& registry);

  // Scrambles plain text; empty text gives empty text. Texts above 250 characters are scrambled
  // the same way (the key repeats), though callers keep passwords shorter.
  std::string Scramble(const std::string& plain) const;

  // Unscrambles; an odd last character is ignored and the result stops at the first zero byte.
  // Throws ConversionError when a pair is not hexadecimal.
  std::string Unscramble(const std::string& scrambled) const;

 private:
  unsigned char KeyByte(std::size_t position) const;  // position counts from 1
  std::string key_;
};

}  // namespace orl
