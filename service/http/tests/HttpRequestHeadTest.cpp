/*
 * Gives whole and partial request heads to ParseRequestHead and checks the outcome, the refusal
 * status and the parsed fields. The tests fall into the parser's three outcomes: complete,
 * incomplete and refused. The refusals also fix which status belongs to which fault and that some
 * heads are refused before they have ended. The parser is called afresh on the full text each
 * time, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/http/HttpRequestHead.h"

namespace orl {
namespace {

using namespace std::string_literals;
using Outcome = HttpHeadParse::Outcome;

TEST(RequestHead, WellFormedHeads) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string method, target;
    std::uint64_t length;
    bool keepAlive;
  };
  // An HTTP/1.1 connection stays open unless close appears among the Connection tokens, and an
  // HTTP/1.0 one closes unless keep-alive is given in whatever case. Repeated lengths are compared
  // as numbers, so 3 and 003 agree. 1048576 is the last length accepted; the refusal table has
  // 1048577 with 413.
  const Case cases[] = {
      {"plain GET", "GET /main?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/main?x=1", 0, true},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", "GET", "/", 0, true},
      {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", "GET", "/", 0, true},
      {"HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n\r\n", "GET", "/", 0, false},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", 0, true},
      {"Connection: close", "GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n", "GET", "/", 0, false},
      {"a body length", "POST /x HTTP/1.1\r\nContent-Length: 12\r\n\r\n", "POST", "/x", 12, true},
      {"equal duplicates and leading zeros", "POST /x HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 003\r\n\r\n",
       "POST", "/x", 3, true},
      {"blanks around a value", "POST /x HTTP/1.1\r\nContent-Length: \t 7 \r\n\r\n", "POST", "/x", 7, true},
      {"the largest body taken", "POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", "POST", "/x", 1048576, true},
      {"an absolute URL", "HEAD http://127.0.0.1:1529/a HTTP/1.1\r\n\r\n", "HEAD", "http://127.0.0.1:1529/a", 0, true},
      {"bytes beyond ASCII in the target and a value", "GET /\xC3\xA9 HTTP/1.1\r\nX: \xC3\xA9\tz\r\n\r\n", "GET",
       "/\xC3\xA9", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Added even where the length is 0: the parser must stop at the empty line and leave what
    // follows to the caller.
    const std::string withBody = c.bytes + "BODY";
    const HttpHeadParse p = ParseRequestHead(withBody);
    ASSERT_EQ(p.outcome, Outcome::kComplete) << p.status;
    // Empty lines skipped before the request line count as well. With two of them before an
    // 18-byte head, headBytes is 22, which is what the caller has to remove from its buffer.
    EXPECT_EQ(p.headBytes, c.bytes.size()) << "the head ends where the body begins";
    EXPECT_EQ(p.head.method, c.method);
    EXPECT_EQ(p.head.target, c.target);
    EXPECT_EQ(p.head.contentLength, c.length);
    EXPECT_EQ(p.head.keepAlive, c.keepAlive);
  }
  const HttpHeadParse p = ParseRequestHead("GET / HTTP/1.1\r\nHost:  a b  \r\nhost: second\r\n\r\n");
  EXPECT_EQ(p.head.Header("HOST"), "a b") << "first field of the name, outer blanks removed";
  // A missing field reads as empty, so this call does not tell it from a field without a value.
  EXPECT_EQ(p.head.Header("Missing"), "");
  EXPECT_TRUE(ParseRequestHead("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n").head.expectContinue);
}

TEST(RequestHead, UnfinishedHeadsAskForMore) {
  // A line end alone is still incomplete: it may be an empty line before the request line, not the
  // end of a head.
  for (const std::string& bytes : {""s, "GET"s, "GET / HTTP/1.1"s, "GET / HTTP/1.1\r\n"s, "GET / HTTP/1.1\r\nHost: a\r\n"s,
                                  "GET / HTTP/1.1\r\nHost: a\r\n\r"s, "\r\n"s}) {
    const HttpHeadParse p = ParseRequestHead(bytes);
    EXPECT_EQ(p.outcome, Outcome::kIncomplete) << bytes;
  }
}

TEST(RequestHead, MalformedOrAmbiguousHeadsAreRefused) {
  // A well-formed start for the body-length cases, so that the framing fields appended to it are
  // the reason for the refusal.
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // 400 covers broken syntax and unclear framing, 411 a body that is only chunked, and 413 a valid
  // length above the maximum. Framing is refused whenever two readers could disagree on where the
  // body ends, for example with both length and coding, or lengths 3 and 40. The strings with a
  // raw NUL need the s suffix, since a plain literal would be cut off at that byte.
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/7.5\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"blank inside the target", "GET /a b HTTP/1.1\r\n\r\n", 400},
      {"trailing blank", "GET / HTTP/1.1 \r\n\r\n", 400},
      {"method with a separator", "G(ET / HTTP/1.1\r\n\r\n", 400},
      {"raw NUL in the target", "GET /help/../images/1ph.gif\0.htm HTTP/1.1\r\n\r\n"s, 400},
      {"raw control character in the target", "GET /index.html\x01 HTTP/1.1\r\n\r\n", 400},
      {"tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n", 400},
      {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", 400},
      {"bare carriage return in the request line", "GET /a\rb HTTP/1.1\r\n\r\n", 400},
      {"control character in the method", "G\x01T / HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"empty header name", "GET / HTTP/1.1\r\n: a\r\n\r\n", 400},
      {"folded header line", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
      {"control character in a value", "GET / HTTP/1.1\r\nX-A: 1\x02\r\n\r\n", 400},
      {"NUL in a value", "GET / HTTP/1.1\r\nX-A: 1\0 2\r\n\r\n"s, 400},
      {"bare carriage return in a value", "GET / HTTP/1.1\r\nX-A: 1\r2\r\n\r\n", 400},
      {"Content-Length: abc", post + "Content-Length: abc\r\n\r\n", 400},
      {"Content-Length: 3x", post + "Content-Length: 3x\r\n\r\n", 400},
      {"Content-Length list", post + "Content-Length: 3, 3\r\n\r\n", 400},
      {"Content-Length with a sign", post + "Content-Length: +3\r\n\r\n", 400},
      {"negative Content-Length", post + "Content-Length: -5\r\n\r\n", 400},
      {"empty Content-Length", post + "Content-Length:\r\n\r\n", 400},
      {"Content-Length beyond 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      {"conflicting Content-Length", post + "Content-Length: 3\r\nContent-Length: 40\r\n\r\n", 400},
      {"Content-Length and Transfer-Encoding", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"Transfer-Encoding and Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"two transfer codings", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"Transfer-Encoding twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"a body too large", post + "Content-Length: 1048577\r\n\r\n", 413},
      {"overlong target", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 400},
      {"overlong header line", "GET / HTTP/1.1\r\nX-Long: " + std::string(10000, 'v') + "\r\n\r\n", 400},
      {"too many empty lines first", std::string(20, '\n') + "GET / HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpHeadParse p = ParseRequestHead(c.bytes);
    EXPECT_EQ(p.outcome, Outcome::kRefused);
    EXPECT_EQ(p.status, c.status);
  }
  std::string many = "GET / HTTP/1.1\r\n";
  // The 101 short fields make a head of only 1019 bytes in all, so it is their number and not
  // their size that is refused.
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(ParseRequestHead(many + "\r\n").status, 400) << "too many fields";
}

// A bad request line, or a line longer than any may be, is refused before the head ends, so a
// client cannot make the server wait for (or keep) the rest.
TEST(RequestHead, RefusedBeforeTheHeadEnds) {
  EXPECT_EQ(ParseRequestHead("GET /a\x01 HTTP/1.1\r\nHost: a\r\n").outcome, Outcome::kRefused);
  // Neither this field line nor the target below has a line end yet; the length reached so far is
  // enough to refuse.
  EXPECT_EQ(ParseRequestHead("GET / HTTP/1.1\r\nX: " + std::string(9000, 'v')).outcome, Outcome::kRefused);
  EXPECT_EQ(ParseRequestHead("GET /" + std::string(17000, 'a')).outcome, Outcome::kRefused);
  // Each added line has 5005 bytes, well below the 9000 refused above. The loop ends after 14 of
  // them, at 70086 bytes and without the closing empty line, so the total size is what counts.
  std::string endless = "GET / HTTP/1.1\r\n";
  while (endless.size() <= 64 * 1024) endless += "X: " + std::string(5000, 'v') + "\r\n";
  EXPECT_EQ(ParseRequestHead(endless).outcome, Outcome::kRefused) << "a head larger than the limit";
}

}  // namespace
}  // namespace orl
