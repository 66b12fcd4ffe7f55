/*
 * Checks with small tables how the text of old data elements becomes integers, decimal numbers,
 * flags, action booleans and plain passwords. The functions answer bad text in two ways: some fall
 * back to a default, others throw LegacyImportError, which makes the whole import take nothing
 * over. The cases share no state and can run in any order.
 */
#include "service/legacy/LegacyValueForms.h"

#include <gtest/gtest.h>

#include "common/PasswordScrambler.h"
#include "service/legacy/LegacyImportError.h"

namespace orl {
namespace {

TEST(LegacyValueForms, IntegersFallBackToTheDefault) {
  // The default 5 is not a valid result of any row, so a 5 means that the text was refused. The
  // largest integer is accepted, and one more falls back instead of wrapping.
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"42", 42},       {"-1", -1},      {"+7", 7},         {" 80 ", 80},        {"0", 0},
      {"", 5},          {"five", 5},     {"4.5", 5},        {"12abc", 5},        {"--3", 5},
      {"2147483647", 2147483647},        {"2147483648", 5}, {"-2147483648", -2147483647 - 1},
      {"99999999999999999999", 5},       {"0x10", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyInteger(c.text, 5), c.expected) << '"' << c.text << '"';
}

TEST(LegacyValueForms, NumbersAcceptEitherDecimalSeparator) {
  // A comma counts as a decimal separator and not as a thousands separator, so "1,234.5" has two
  // separators and gives the default 9. So do "inf", "nan" and 1e999, which is too large for a
  // double.
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"1.5", 1.5}, {"1,5", 1.5}, {"-0.25", -0.25}, {"42", 42}, {".5", 0.5}, {"3.", 3},
      {"1e3", 1000}, {"2.5E-1", 0.25}, {" 7,75 ", 7.75},
      {"", 9}, {"abc", 9}, {"1.2.3", 9}, {"1,234.5", 9}, {"inf", 9}, {"nan", 9}, {"1e", 9}, {"1e999", 9}, {"-", 9},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LegacyNumber(c.text, 9), c.expected) << '"' << c.text << '"';
}

TEST(LegacyValueForms, FlagsAreTrueOnlyForTrueAsWritten) {
  EXPECT_TRUE(LegacyFlag("True"));
  // " True" is refused although the number readers accept surrounding spaces: a flag is compared
  // as it stands.
  for (const char* text : {"true", "TRUE", "1", "-1", "yes", "", " True", "False"})
    EXPECT_FALSE(LegacyFlag(text)) << '"' << text << '"';
}

TEST(LegacyValueForms, ActionBooleansTakeAnyCaseOrWholeNumbers) {
  // The 30-digit row is far beyond any integer type, and "000" is still zero.
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"True", true}, {"true", true}, {"TRUE", true}, {"tRuE", true}, {"False", false}, {"false", false},
      {"FALSE", false}, {"1", true}, {"-1", true}, {"0", false}, {"000", false}, {"17", true}, {" 0 ", false},
      {"123456789012345678901234567890", true},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyBoolean(c.text, "ACTION_CONDITION"), c.expected) << c.text;
  // Bad text throws here instead of giving false.
  for (const char* bad : {"", "yes", "no", "T", "1.0", "truee", "-"})
    EXPECT_THROW(LegacyBoolean(bad, "ACTION_CONDITION"), LegacyImportError) << '"' << bad << '"';
}

TEST(LegacyValueForms, ScrambledTextUnscramblesOrFails) {
  const PasswordScrambler scrambler;
  EXPECT_EQ(LegacyScrambled(scrambler.Scramble("s3cret!"), scrambler, "PASSWORD"), "s3cret!");
  EXPECT_EQ(LegacyScrambled("", scrambler, "PASSWORD"), "");
  // Caught by hand to look at the message, which must name the element. "ZZ" is the bad pair; "41"
  // would be valid.
  try {
    LegacyScrambled("ZZ41", scrambler, "SMTP_PASSWORD");
    FAIL() << "a pair that is not hexadecimal must fail";
  } catch (const LegacyImportError& e) {
    EXPECT_NE(std::string(e.what()).find("SMTP_PASSWORD"), std::string::npos);
  }
}

}  // namespace
}  // namespace orl
