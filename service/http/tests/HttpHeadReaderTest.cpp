/*
 * Feeds request bytes to HttpHeadReader in pieces of chosen sizes and checks which requests come
 * out, when it refuses and when it waits. Feed plays the connection's part: append a piece, read a
 * head, wait for the body, take the request, then move on with NextHead. The same bytes are sent
 * in several piece sizes, because the result must not depend on how they were split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/http/HttpHeadReader.h"

namespace orl {
namespace {

using namespace std::string_literals;
using Outcome = HttpHeadReader::Outcome;

// Feeds bytes in pieces of chunk bytes and takes every complete request, as the front end does;
// stops at a refusal (status returned) or when the bytes run out.
struct Fed {
  std::vector<HttpIncomingRequest> requests;
  int refused = 0;
  // True when the bytes ran out after a head was accepted but before its body was complete.
  bool waitingForBody = false;
};

Fed Feed(const std::string& bytes, std::size_t chunk, const HttpHeadLimits& limits) {
  HttpHeadReader reader(limits);
  Fed fed;
  bool inBody = false;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    // The last piece may be shorter: 18 bytes in pieces of 17 arrive as 17 and 1.
    reader.Append(bytes.data() + at, std::min(chunk, bytes.size() - at));
    // One piece can complete several pipelined requests, so the loop goes on until the reader
    // needs more bytes or is empty.
    for (;;) {
      if (!inBody) {
        int status = 0;
        const Outcome o = reader.ReadHead(status);
        if (o == Outcome::kRefused) {
          fed.refused = status;
          return fed;
        }
        if (o == Outcome::kNeedMore) break;
        inBody = true;
      }
      // inBody stays true across pieces, so the next one continues with the body and the head is
      // not read again.
      if (!reader.BodyComplete()) break;
      fed.requests.push_back(reader.TakeRequest());
      // Called after TakeRequest; bytes left in the reader then belong to the following request.
      reader.NextHead();
      inBody = false;
      if (reader.Empty()) break;
    }
  }
  fed.waitingForBody = inBody;
  return fed;
}

TEST(HeadReader, FindsEachRequestWhateverPiecesItArrivesIn) {
  const std::string pipelined = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                "POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                                "GET /c HTTP/1.1\n\n";
  const HttpHeadLimits limits;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{17}, pipelined.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(chunk));
    const Fed fed = Feed(pipelined, chunk, limits);
    EXPECT_EQ(fed.refused, 0);
    ASSERT_EQ(fed.requests.size(), 3u);
    EXPECT_EQ(fed.requests[0].head.target, "/a");
    EXPECT_EQ(fed.requests[0].body, "");
    EXPECT_EQ(fed.requests[1].head.target, "/b");
    EXPECT_EQ(fed.requests[1].body, "hello") << "the body, and nothing of the next request";
    EXPECT_EQ(fed.requests[2].head.target, "/c");
  }
}

TEST(HeadReader, WaitsForTheWholeBody) {
  const Fed fed = Feed("POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", 4, HttpHeadLimits());
  EXPECT_TRUE(fed.requests.empty());
  EXPECT_TRUE(fed.waitingForBody);
}

// count header lines of 26 bytes each.
std::string ManyFields(int count) {
  std::string fields;
  // Two name characters, colon and blank, 20 letters and the line end make 26 bytes; i % 10 keeps
  // the number to one digit.
  for (int i = 0; i < count; ++i) fields += "X" + std::to_string(i % 10) + ": aaaaaaaaaaaaaaaaaaaa\r\n";
  return fields;
}

TEST(HeadReader, RefusesEarlyOrAtTheLimits) {
  // Twelve lines of 26 bytes plus the 16 of the request line make 328, beyond 256, while each line
  // stays below 64. That case can therefore only meet the head limit.
  HttpHeadLimits small;
  small.maxFieldBytes = 64;
  small.maxHeadBytes = 256;
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      // Refused once the request line has ended, without waiting for the rest of the head.
      {"a bad request line", "NOT HTTP\r\nHost: a\r\n", 400},
      {"one line beyond the field limit, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(100, 'a'), 400},
      {"a head beyond its limit, unfinished", "GET / HTTP/1.1\r\n" + ManyFields(12), 400},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t chunk : {std::size_t{1}, c.bytes.size()}) {
      const Fed fed = Feed(c.bytes, chunk, small);
      EXPECT_EQ(fed.refused, c.status) << "pieces of " << chunk;
      EXPECT_TRUE(fed.requests.empty());
    }
  }
}

TEST(HeadReader, KnowsWhenNothingOfARequestHasArrived) {
  HttpHeadReader reader{HttpHeadLimits()};
  EXPECT_TRUE(reader.BeforeRequest());
  reader.Append("GET / HTTP/1.1\r\n\r\n", 18);
  EXPECT_FALSE(reader.BeforeRequest());
  int status = 0;
  ASSERT_EQ(reader.ReadHead(status), Outcome::kHead);
  reader.TakeRequest();
  reader.NextHead();
  EXPECT_TRUE(reader.BeforeRequest()) << "the next request has not begun";
  // A lone byte of the next request is enough to make the reader non-empty; Drop must discard it.
  reader.Append("G", 1);
  reader.Drop();
  EXPECT_TRUE(reader.Empty());
}

}  // namespace
}  // namespace orl
