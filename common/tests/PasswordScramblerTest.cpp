/*
 * Checks that scrambling turns each character into two hex digits by XOR with a key phrase byte
 * chosen by position, and that unscrambling reverses it. Expected digits are computed from the
 * default key phrase instead of being written out, so most checks hold for whatever phrase is set.
 * The rest covers odd input and other phrases.
 */
#include "common/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cctype>

namespace orl {
namespace {

const PasswordScrambler kScrambler;

TEST(PasswordScrambler, ThreeCharactersGiveSixUpperCaseHexDigitsAndComeBack) {
  const std::string s = kScrambler.Scramble("abc");
  ASSERT_EQ(s.size(), 6u);
  for (char c : s) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)));
  EXPECT_EQ(kScrambler.Unscramble(s), "abc");
}

TEST(PasswordScrambler, KeyBytesFollowThePositionModulo39) {
  const std::string key = PasswordScrambler::kDefaultKeyPhrase;
  // Byte 1 is combined with key byte 1.
  char buf[3];
  // The cast keeps the value to one byte, so that exactly two digits and the terminating zero fill
  // buf.
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>('x' ^ key[0]));
  EXPECT_EQ(kScrambler.Scramble("x"), buf);
  // In a 40-character text the 39th character is stored as its own code, the 40th uses key byte 1 again.
  const std::string plain(40, 'Q');
  const std::string s = kScrambler.Scramble(plain);
  // Positions count from 1 and take key byte position % 39. Position 39 gives 0, meaning no key
  // byte, and position 40 gives 1 again; their digits start at offsets 76 and 78.
  EXPECT_EQ(s.substr(38 * 2, 2), "51");  // 'Q' untouched
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>('Q' ^ key[0]));
  EXPECT_EQ(s.substr(39 * 2, 2), buf);
  EXPECT_EQ(kScrambler.Unscramble(s), plain);
}

TEST(PasswordScrambler, EdgeForms) {
  struct Case {
    const char* scrambled;
    const char* plain;
  };
  const std::string abc = kScrambler.Scramble("abc");
  EXPECT_EQ(kScrambler.Scramble(""), "");
  EXPECT_EQ(kScrambler.Unscramble(""), "");
  EXPECT_EQ(kScrambler.Unscramble(abc + "7"), "abc") << "an odd last character is ignored";
  std::string lower = abc;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(kScrambler.Unscramble(lower), "abc") << "lower-case digits read as well";
  // A byte that unscrambles to zero ends the text.
  const std::string key = PasswordScrambler::kDefaultKeyPhrase;
  char zero[3];
  // Zero XOR a key byte is that key byte, so storing key[1] at position 2 unscrambles to zero. The
  // valid third pair after it must then be dropped.
  std::snprintf(zero, sizeof zero, "%02X", static_cast<unsigned char>(key[1]));
  EXPECT_EQ(kScrambler.Unscramble(kScrambler.Scramble("a") + zero + kScrambler.Scramble("abc").substr(4)), "a");
}

TEST(PasswordScrambler, NonHexPairIsAConversionError) {
  EXPECT_THROW(kScrambler.Unscramble("ZZ"), ConversionError);
  // One bad pair fails the whole text, even though the two pairs before it are valid.
  EXPECT_THROW(kScrambler.Unscramble(kScrambler.Scramble("ab") + "G1"), ConversionError);
}

TEST(PasswordScrambler, KeyPhraseMustHave39Characters) {
  EXPECT_THROW(PasswordScrambler("short"), std::invalid_argument);
  EXPECT_EQ(std::string(PasswordScrambler::kDefaultKeyPhrase).size(), PasswordScrambler::kKeyLength);
  const PasswordScrambler other(std::string(39, 'k'));
  EXPECT_NE(other.Scramble("secret"), kScrambler.Scramble("secret"));
  EXPECT_EQ(other.Unscramble(other.Scramble("secret")), "secret");
}

}  // namespace
}  // namespace orl
