#include "service/core/ErrorText.h"

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(ErrorText, SearchLinkEscapesThePeersTextAndPlainTextGetsItBack) {
  const std::string peer = "Connection <refused> & \"gone\"";
  const std::string linked = ErrorWithSearchLink(peer);
  EXPECT_EQ(linked.find('<' + std::string("refused")), std::string::npos) << "peer text must not become markup";
  EXPECT_NE(linked.find("Connection &lt;refused&gt; &amp; &quot;gone&quot; <font size=\"1\"><A TARGET=\"_\" HREF=\""),
            std::string::npos);
  EXPECT_NE(linked.find(std::string(kSearchLinkQuery) + "Connection%20%3Crefused%3E%20%26%20%22gone%22\">(search Google groups)</a></font>"),
            std::string::npos);
  EXPECT_EQ(PlainErrorText(linked), peer + " ");
}

TEST(ErrorText, PlainErrorTextCases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"first\r\nsecond\r\nthird", "first second\r\nthird"},
      {ErrorWithSearchLink("Socket error # 10061\r\nConnection refused."), "Socket error # 10061 Connection refused. "},
      {"", ""},
      // Plain texts that merely look like escaped or linked text stay as they are.
      {"a &amp; b <i>", "a &amp; b <i>"},
      {"HTTP 503 Service Unavailable", "HTTP 503 Service Unavailable"},
      // An old row with entities and its link, as mails and pages must show it.
      {ErrorWithSearchLink("The text 'x<y' was not found"), "The text 'x<y' was not found "},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainErrorText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orl
