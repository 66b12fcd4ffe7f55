/*
 * Checks ParseDateTime against two tables: texts it must read, each with its expected value, and
 * texts that must give zero. Apart from one literal 0, the expected values come from
 * EncodeDateTime, so a row passes only while both functions agree. Zero is also the value of
 * 12/30/1899, so the result alone cannot tell that date from unreadable text.
 */
#include <gtest/gtest.h>

#include "common/DateTime.h"

namespace orl {
namespace {

struct DateCase {
  const char* text;
  double expected;
};

TEST(ParseDateTime, ReadsTheIsoUsAndEuropeanForms) {
  const double when = EncodeDateTime(2006, 12, 14, 16, 5, 9);
  // The separator picks the field order: 1/2/2007 and 2.1.2007 both mean January 2. Two-digit
  // years turn between 49, read as 2049, and 50, read as 1950.
  const DateCase cases[] = {
      {"2006-12-14 16:05:09", when},
      {"2006-12-14T16:05:09", when},
      {"2006-12-14 16:05:09.250", EncodeDateTime(2006, 12, 14, 16, 5, 9, 250)},
      {"2006-12-14 16:05", EncodeDateTime(2006, 12, 14, 16, 5, 0)},
      {"2006-12-14", EncodeDateTime(2006, 12, 14)},
      {"12/14/2006 4:05:09 PM", when},
      {"12/14/2006 4:05:09 pm", when},
      {"12/14/2006 4:05:09PM", when},
      {"12/14/2006 16:05:09", when},
      {"12/14/2006 12:00:00 AM", EncodeDateTime(2006, 12, 14, 0, 0, 0)},
      {"12/14/2006 12:30:00 PM", EncodeDateTime(2006, 12, 14, 12, 30, 0)},
      {"12/14/2006", EncodeDateTime(2006, 12, 14)},  // midnight is written without the time
      {"1/2/2007 9:01:02 AM", EncodeDateTime(2007, 1, 2, 9, 1, 2)},
      {"12/14/06 4:05:09 PM", when},
      {"14.12.2006 16:05:09", when},
      {"14.12.2006 16:05", EncodeDateTime(2006, 12, 14, 16, 5, 0)},
      {"2.1.2007", EncodeDateTime(2007, 1, 2)},
      {"14.12.49", EncodeDateTime(2049, 12, 14)},
      {"14.12.50", EncodeDateTime(1950, 12, 14)},
      {"  14.12.2006 16:05:09  ", when},
      {"29.02.2008", EncodeDateTime(2008, 2, 29)},
      {"12/30/1899", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDateTime(c.text), c.expected) << c.text;
}

TEST(ParseDateTime, UnreadableTextGivesZero) {
  // Trailing text spoils an otherwise valid date: the result is zero, not the part read so far.
  const char* cases[] = {
      "",
      "   ",
      "never",
      "14/12/2006",             // day 14 is no month in the US form
      "12.14.2006",             // nor in the European form
      "2006-13-01",
      "2006-02-30",
      "29.02.2007",             // not a leap year
      "2006-12-14 24:00:00",
      "2006-12-14 16:60:00",
      "12/14/2006 13:00:00 PM",  // AM/PM hours run 1..12
      "12/14/2006 0:10:00 AM",
      "12/14/2006 4:05:09 XM",
      "12/14/2006 4:05:09 PM extra",
      "2006-12-14 16:05:09Z",
      "2006/12/14",
      "14-12-2006",
      "14.12.206",
      "12/14/2006 4:05:09 PM 5",
  };
  // The quotes make the empty and the blank text visible in a failure message.
  for (const char* text : cases) EXPECT_EQ(ParseDateTime(text), 0.0) << '"' << text << '"';
}

}  // namespace
}  // namespace orl
