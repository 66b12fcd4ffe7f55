/*
 * Checks percent-encoding case by case, including bytes outside ASCII and extra characters the
 * caller wants kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/UrlEncoding.h"

namespace orl {
namespace {

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
  // The case with a zero byte passes its length, 3, because a plain literal would end at that
  // byte. "%" is encoded even when braces are kept.
  struct Case {
    std::string text;
    const char* alsoKept;
    std::string encoded;
  } cases[] = {
      {"AZaz09-_.~", "", "AZaz09-_.~"},
      {"a b&c=d/e?f", "", "a%20b%26c%3Dd%2Fe%3Ff"},
      {"{GUID}", "", "%7BGUID%7D"},
      {"{GUID}", "{}", "{GUID}"},
      {"100%", "{}", "100%25"},
      {std::string("\0\x7F\xFF", 3), "", "%00%7F%FF"},
      {"\xC3\xA4", "", "%C3%A4"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(UrlEncode(c.text, c.alsoKept), c.encoded);
  }
}

}  // namespace
}  // namespace orl
