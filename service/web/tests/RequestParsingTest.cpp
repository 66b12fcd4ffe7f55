#include <gtest/gtest.h>

#include <thread>

#include "service/core/ErrorText.h"
#include "service/http/HttpSessionStore.h"
#include "service/web/Credentials.h"
#include "service/web/HtmlText.h"
#include "service/web/HttpError.h"
#include "service/web/WebRequest.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using namespace std::string_literals;

TEST(RequestParsing, PathsAreDecodedWithoutTheQuery) {
  const std::pair<std::string, std::string> good[] = {
      {"/main?x=1", "/main"},
      {"/a%20b/%7Bc%7D", "/a b/{c}"},
      {"/a+b", "/a+b"},
      {"/x#frag", "/x"},
      {"http://127.0.0.1:1529/help/VTP.htm?x", "/help/VTP.htm"},
      {"http://127.0.0.1", "/"},
      {"/%2e%2e/x", "/../x"},
  };
  for (const auto& [target, path] : good) EXPECT_EQ(DecodeRequestPath(target), path) << target;
  const std::string bads[] = {"/%", "/%4", "/%zz", "/a%00b", "*", "index.html", "",
                              "/help/../images/1ph.gif\0.htm"s, "/a%0Ab", "/a%0db", "/a%1fb",
                              "/a%7Fb", "/a\tb", "/a\rb", "/x?q=\n", "/x?a=\0"s, "/a\x7f"};
  for (const std::string& bad : bads) {
    try {
      DecodeRequestPath(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), 400) << bad;
    }
  }
}

TEST(RequestParsing, FormPairs) {
  WebRequest::Params params;
  ParseUrlEncoded("a=1&b=x+y%21&&c&d=&%41=%zz&e=1=2", params);
  const WebRequest::Params expected = {{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"d", ""}, {"A", "%zz"}, {"e", "1=2"}};
  EXPECT_EQ(params, expected);
  WebRequest request("GET", "/", params);
  EXPECT_EQ(request.Param("a"), "1") << "first occurrence, any case";
  EXPECT_EQ(request.Param("B"), "x y!");
  EXPECT_EQ(request.Param("none"), "");

  std::string many;
  for (std::size_t i = 0; i <= WebRequest::kMaxParams; ++i) many += "p=1&";
  WebRequest::Params tooMany;
  EXPECT_THROW(ParseUrlEncoded(many, tooMany), HttpError);
}

TEST(RequestParsing, BasicCredentials) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(ParseBasicAuthorization("Basic YWRtaW46czNjOnJldA=="), (P{"admin", "s3c:ret"}));
  EXPECT_EQ(ParseBasicAuthorization("basic  YWRtaW46"), (P{"admin", ""}));
  EXPECT_EQ(ParseBasicAuthorization("Basic YWRtaW4"), (P{})) << "no colon";
  EXPECT_EQ(ParseBasicAuthorization("Basic ****"), (P{}));
  EXPECT_EQ(ParseBasicAuthorization("Digest abc"), (P{}));
  EXPECT_EQ(ParseBasicAuthorization(""), (P{}));
}

TEST(Credentials, ComparedExactly) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "Secret"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret "));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(CredentialsPass("", "", "anyone", "anything"));
  EXPECT_TRUE(CredentialsPass("u", "p", "u", "p"));
  EXPECT_FALSE(CredentialsPass("u", "p", "u", ""));
  EXPECT_FALSE(CredentialsPass("u", "", "", ""));
}

TEST(HtmlText, EscapesForPagesScriptsAndLinks) {
  EXPECT_EQ(HtmlText("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(JsText("it's \"x\"\\</script>\n\xE2\x80\xA8"), "it\\'s \\\"x\\\"\\\\\\x3C/script\\x3E\\n\\u2028");
  EXPECT_EQ(UrlQueryValue("{A-1}"), "{A-1}");
  EXPECT_EQ(UrlQueryValue("a&b=c d\r\nX: y"), "a%26b%3Dc%20d%0D%0AX%3A%20y");
}

TEST(HtmlText, LastErrorIsEscapedAndGetsItsSearchLink) {
  const std::string withLink = ErrorWithSearchLink("Connection refused <peer>");
  const std::string html = LastErrorHtml(withLink).Str();
  EXPECT_EQ(html, withLink) << "a well-formed link stays as it is, its text escaped once";
  // A plain detail text is escaped and gets the same link; texts that report no fault get none.
  EXPECT_EQ(LastErrorHtml("Connection refused <peer>").Str(), withLink) << "old and new rows look alike";
  EXPECT_EQ(LastErrorHtml("Fail - Test.SaveToDB: <b>x</b> &amp;").Str(),
            "Fail - Test.SaveToDB: &lt;b&gt;x&lt;/b&gt; &amp;amp; " + std::string(kSearchLinkStart) + kSearchLinkQuery +
                "Fail%20-%20Test.SaveToDB%3A%20%3Cb%3Ex%3C%2Fb%3E%20%26amp%3B" + kSearchLinkEnd);
  for (const char* quiet : {"", "none.", "Running test..."}) EXPECT_EQ(LastErrorHtml(quiet).Str(), quiet);
  const std::string forged = std::string(" <font size=\"1\"><A TARGET=\"_\" HREF=\"") + kSearchLinkQuery +
                             "x\" onclick=\"evil()\">(search Google groups)</a></font>";
  EXPECT_EQ(LastErrorHtml(forged).Str().find("onclick=\""), std::string::npos) << "a forged link is shown as text";
}

TEST(SessionStore, LeastRecentlyUsedBeyondCapacityAndFindNeverCreates) {
  HttpSessionStore store(std::chrono::minutes(20), 3);
  EXPECT_EQ(store.Find(""), nullptr);
  EXPECT_EQ(store.Find("0123"), nullptr);
  EXPECT_EQ(store.Count(), 0u);
  bool created = false;
  const std::string a = store.Acquire("", &created)->Id();
  EXPECT_TRUE(created);
  EXPECT_EQ(a.size(), 32u);
  const std::string b = store.Acquire("unknown")->Id();
  const std::string c = store.Acquire("")->Id();
  EXPECT_EQ(store.Acquire(a, &created)->Id(), a);  // a is now the most recently used
  EXPECT_FALSE(created);
  store.Acquire("");  // the fourth: b, the least recently used, goes
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.Find(b), nullptr);
  EXPECT_NE(store.Find(a), nullptr);
  EXPECT_NE(store.Find(c), nullptr);

  HttpSessionStore shortLived(std::chrono::milliseconds(50));
  const std::string s = shortLived.Acquire("")->Id();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(shortLived.Find(s), nullptr) << "idle longer than the time-out";
  EXPECT_EQ(shortLived.Count(), 0u);
}

TEST(MalformedRequests, AreRefusedWith4xxAndTheServiceGoesOn) {
  testing::WebTestKernel web;
  struct Case {
    const char* what;
    std::string bytes;
    std::string status;
  };
  const std::string longUri(20000, 'a');
  std::string manyHeaders = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n";
  for (int i = 0; i < 200; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";
  const Case cases[] = {
      {"garbage request line", "NOT HTTP AT ALL\r\n\r\n", "400"},
      {"unknown protocol version", "GET /index.html HTTP/7.5\r\n\r\n", "400"},
      {"bad escape in the path", "GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
      {"encoded NUL", "GET /index.html%00.gif HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
      {"raw NUL cutting a help page name short",
       "GET /help/../images/1ph.gif\0.htm HTTP/1.1\r\nHost: localhost\r\n\r\n"s, "400"},
      {"encoded line feed", "GET /help/VTP.htm%0A HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
      {"raw control character", "GET /index.html\x01 HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
      {"overlong URI", "GET /" + longUri + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
      {"too many header fields", manyHeaders, "400"},
      {"overlong header value", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(10000, 'v') + "\r\n\r\n",
       "400"},
      {"body too large", "POST /checknow HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 5000000\r\n\r\nselecteditem=x",
       "413"},
      {"negative length", "POST /checknow HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = web.Raw(c.bytes);
    EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << answer.substr(0, 200);
    EXPECT_EQ(answer.substr(9, 3), c.status) << answer.substr(0, 200);
  }
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
}

// Where a body ends must be beyond doubt: a second reading of it would let a request hide inside
// another one on the same connection. Each answer is 400 (411 for a chunked body) and closes the
// connection, so nothing after it is taken as a request.
TEST(MalformedRequests, AmbiguousFramingIsRefused) {
  testing::WebTestKernel web;
  const std::string post = "POST /getserverstatus HTTP/1.1\r\nHost: localhost\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string smuggled = "GET /threadinfo HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string status;
  };
  const Case cases[] = {
      {"conflicting Content-Length", post + "Content-Length: 3\r\nContent-Length: 40\r\n\r\na=1" + smuggled, "400"},
      {"Content-Length and Transfer-Encoding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "400"},
      {"Transfer-Encoding and Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n0\r\n\r\n",
       "400"},
      {"Content-Length with a sign", post + "Content-Length: +3\r\n\r\na=1", "400"},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\nxx", "400"},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\na=1\r\n0\r\n\r\n" + smuggled, "411"},
      {"chunk size too large", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffff\r\na\r\n0\r\n\r\n", "411"},
      {"a well-formed chunked body", post + "Transfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n", "411"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = web.Raw(c.bytes);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer only, then the connection closes";
  }
  // A Content-Length that is no number at all is refused the same way.
  for (const std::string value : {"abc", "3x", "3, 3"}) {
    const std::string answer = web.Raw(post + "Content-Length: " + value + "\r\n\r\na=1" + smuggled);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << value << ": " << answer.substr(0, 200);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << value << ": one answer only";
  }
  // Equal duplicates and leading zeros state one length.
  EXPECT_EQ(web.Raw(post + "Content-Length: 3\r\nContent-Length: 003\r\nConnection: close\r\n\r\na=1").substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
}

}  // namespace
}  // namespace orl
