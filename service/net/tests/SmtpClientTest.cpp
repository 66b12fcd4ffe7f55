/*
 * Tests the static helpers of SmtpClient, which work on strings alone and need no server or
 * socket.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/net/SmtpClient.h"

namespace orl {
namespace {

TEST(SmtpClient, OffersAuthLoginReadsTheEhloReply) {
  // The replies vary line ends, letter case and the presence of the code. In the case with AUTH
  // too far into the line it starts at index 8, beyond the permitted 4.
  struct Case {
    const char* name;
    std::string reply;
    bool offered;
  } cases[] = {
      {"listed among others", "250-mail.example\r\n250-AUTH PLAIN LOGIN\r\n250 HELP", true},
      {"older equals form", "250-mail.example\r\n250-AUTH=LOGIN\r\n250 OK", true},
      {"lower case", "250-mail.example\n250-auth plain login\n250 OK", true},
      {"joined lines without the code", "mail.example\nAUTH LOGIN\nHELP", true},
      {"other mechanisms only", "250-mail.example\r\n250-AUTH PLAIN CRAM-MD5\r\n250 OK", false},
      {"LOGIN only as part of a word", "250-AUTH XLOGIN LOGINX\r\n250 OK", false},
      {"no AUTH line", "250-mail.example\r\n250-X-LOGIN\r\n250 OK", false},
      {"AUTH too far into the line", "250-XXXXAUTH LOGIN\r\n250 OK", false},
      {"empty reply", "", false},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SmtpClient::OffersAuthLogin(c.reply), c.offered);
  }
}

TEST(SmtpClient, Base64StaysOnOneLine) {
  EXPECT_EQ(SmtpClient::Base64(""), "");
  EXPECT_EQ(SmtpClient::Base64("user"), "dXNlcg==");
  // The two bytes of the non-ASCII letter are encoded as they stand, without any character
  // conversion.
  EXPECT_EQ(SmtpClient::Base64("p\xC3\xA4ss:w"), "cMOkc3M6dw==");
  const std::string longText(200, 'x');
  EXPECT_EQ(SmtpClient::Base64(longText).find('\n'), std::string::npos);
  // 200 bytes make 66 full groups of three, or 264 characters, and the two bytes left over make 4
  // more.
  EXPECT_EQ(SmtpClient::Base64(longText).size(), 268u);
}

}  // namespace
}  // namespace orl
