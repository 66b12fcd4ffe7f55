// Which requests the web server's waiting thread answers itself (AnswerAtOnce), and that each of
// those answers is, byte for byte, the one a request thread would have given (HandleRequest).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "service/http/HttpIncomingRequest.h"
#include "service/http/HttpRequestHead.h"
#include "service/web/WebDispatcher.h"
#include "service/web/WebRequest.h"
#include "service/web/WebRoutes.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::WebTestKernel;

// Turns literal request text into the request object both functions under test take.
// ParseRequestHead finds where the head ends, and whatever follows it becomes the body unchanged,
// so a case's Content-Length has to match the text it writes.
HttpIncomingRequest RequestFrom(const std::string& bytes, const std::string& client) {
  HttpHeadLimits roomy;  // a target longer than the server takes, for the function's own limit
  roomy.maxTargetBytes = roomy.maxHeadBytes = 1 << 20;
  const HttpHeadParse parse = ParseRequestHead(bytes, roomy);
  // An incomplete or refused head throws, so a slip in a test's request text stops that test
  // instead of passing as a request that is merely not answered at once.
  if (parse.outcome != HttpHeadParse::Outcome::kComplete) throw std::runtime_error("not a request: " + bytes);
  HttpIncomingRequest request;
  request.head = parse.head;
  request.body = bytes.substr(parse.headBytes);
  request.clientAddress = client;
  return request;
}

// What a client receives of an answer: the head as written and the bytes of the body.
std::string Wire(const HttpAnswer& answer) {
  // Both answers get the same fixed arguments, so their heads can differ only where the answers
  // themselves differ.
  std::string out = answer.HeadText(true, 1);
  // A HEAD answer may still hold a body or a length; none of it reaches the client, so it is left
  // out of the comparison.
  if (answer.headOnly) return out;
  out += answer.BodyText();
  if (answer.FileDescriptor() >= 0) {
    // The buffer takes its size from the length the answer announces, and a file shorter than that
    // fails the expectation. pread reads from offset 0 without moving the descriptor's own
    // position.
    std::string file(answer.FileLength(), '\0');
    EXPECT_EQ(::pread(answer.FileDescriptor(), file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    out += file;
  }
  return out;
}

class AnswerAtOnceTest : public ::testing::Test {
 protected:
  AnswerAtOnceTest() {
    // Two tests with different states give the feed something to list.
    web_.AddTest({.name = "a"});
    web_.AddTest({.name = "b", .status = 1, .testsSinceChange = 1});
    const auto& folder = web_.Folder();
    folder.WriteFile("outside.txt", "secret beside the pages\n");
    folder.WriteFile("vtpages/sub/inside.txt", "inside\n");
    folder.WriteFile("vtpages/both/index.html", "html index");
    // Both links lead to files that exist and can be read, one beside the page folder and one
    // inside it. A refusal therefore comes from the link itself and not from a missing target.
    std::filesystem::create_symlink(folder.Path() + "outside.txt", folder.TemplateFolder() + "link.txt");
    std::filesystem::create_symlink(folder.TemplateFolder() + "sub/inside.txt", folder.TemplateFolder() + "innerlink.txt");
    ::mkfifo((folder.TemplateFolder() + "pipe.txt").c_str(), 0600);
    // The download exists on disk, so its case shows that the path is left to a request thread
    // even though a plain file is there.
    folder.WriteFile("vtpages/downloads/orlclient.exe", "MZ client");
  }

  // AnswerAtOnce's answer, checked against HandleRequest's for the same request when there is one.
  std::optional<HttpAnswer> Ask(const std::string& bytes, const std::string& client = "127.0.0.1") {
    // Each function gets a request of its own, parsed from the same bytes, so nothing the first
    // one does to its request can reach the second.
    HttpIncomingRequest forThread = RequestFrom(bytes, client);
    const HttpAnswer full = HandleRequest(web_.Kernel(), forThread, routes_);
    std::optional<HttpAnswer> atOnce = AnswerAtOnce(web_.Kernel(), RequestFrom(bytes, client), routes_);
    // No answer at once is not a failure here; the callers decide whether one was due. Nothing is
    // compared then.
    if (atOnce) {
      EXPECT_EQ(Wire(*atOnce), Wire(full)) << "the same answer as on a request thread";
      // Compared apart from the bytes, because Wire gives HeadText fixed arguments and not this
      // flag.
      EXPECT_EQ(atOnce->close, full.close);
    }
    return atOnce;
  }

  WebTestKernel web_;
  // One table serves both functions, so a difference between their answers cannot come from
  // different routes.
  const WebRoutes routes_ = DefaultRoutes();
};

TEST_F(AnswerAtOnceTest, TheFeedAndPlainFilesNamedAsWrittenWithoutAWait) {
  std::string manyPairs = "GET /getserverstatus?";
  // The loop runs from 0 up to and including kMaxParams, which makes kMaxParams + 1 pairs, one
  // more than the limit. The target gets long, which is why RequestFrom raises the head limits.
  for (std::size_t i = 0; i <= WebRequest::kMaxParams; ++i) manyPairs += "a=1&";
  manyPairs += " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string client;
    bool atOnce;
  };
  // The feed is answered at once for a remote client too, while a file needs a local one, no query
  // and its name exactly as on disk. "/sub/../sub/inside.txt" still qualifies, since the step back
  // ends inside the page folder; "/../outside.txt" does not, written plainly, %-encoded or with a
  // backslash.
  const Case cases[] = {
      {"feed", "GET /getserverstatus HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.0.0.1", true},
      {"feed, HEAD", "HEAD /getserverstatus HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.0.0.1", true},
      {"feed, any case, longer, query", "GET /GetServerStatus/more?x=1&y=2 HTTP/1.0\r\n\r\n", "127.0.0.1", true},
      {"feed from another machine", "GET /getserverstatus HTTP/1.1\r\nHost: localhost\r\n\r\n", "10.1.2.3", true},
      {"feed with a body", "POST /getserverstatus HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", "127.0.0.1", false},
      {"feed with a session cookie", "GET /getserverstatus HTTP/1.1\r\nCookie: ORLSESSIONID=x\r\n\r\n", "127.0.0.1",
       false},
      {"feed with more pairs than a request may have", manyPairs, "127.0.0.1", false},
      {"file", "GET /library/default.css HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.0.0.1", true},
      {"file, HEAD", "HEAD /images/sServerGood.gif HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.0.0.1", true},
      {"file below a step back inside", "GET /sub/../sub/inside.txt HTTP/1.1\r\n\r\n", "::1", true},
      {"file with a query", "GET /library/default.css?v=2 HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"file from another machine", "GET /library/default.css HTTP/1.1\r\n\r\n", "10.1.2.3", false},
      {"file in another letter case", "GET /LIBRARY/Default.css HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"link inside", "GET /innerlink.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"link outside", "GET /link.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"step out", "GET /../outside.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"encoded step out", "GET /%2e%2e/outside.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"backslash step out", "GET /..\\outside.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"missing", "GET /nothing.gif HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"folder", "GET /both/ HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"fifo", "GET /pipe.txt HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"main page", "GET / HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"main page by name", "GET /Main HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"route", "GET /threadinfo HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"route without a page of its own", "GET /settings HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"client download", "GET /downloads/orlclient.exe HTTP/1.1\r\n\r\n", "127.0.0.1", false},
      {"malformed escape", "GET /%zz HTTP/1.1\r\n\r\n", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = Ask(c.bytes, c.client);
    EXPECT_EQ(answer.has_value(), c.atOnce);
    if (answer) {
      // Only successes are answered at once: a missing file is left to a request thread, which
      // words the error.
      EXPECT_EQ(answer->status, 200);
    }
  }
}

TEST_F(AnswerAtOnceTest, TheFeedSharesTheCachedBytes) {
  const auto first = Ask("GET /getserverstatus HTTP/1.1\r\n\r\n");
  const auto second = Ask("GET /getserverstatus HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->sharedBody && second->sharedBody);
  // The addresses are compared, not the text, since two equal copies would pass a text comparison.
  // Both answers are still alive here, so the same address cannot be a freed block used again.
  EXPECT_EQ(first->sharedBody.get(), second->sharedBody.get()) << "no copy per request";
  EXPECT_EQ(first->headers.front(), (std::pair<std::string, std::string>("Content-Type", "text/HTML")));
  const auto head = Ask("HEAD /getserverstatus HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->headOnly);
  // A HEAD answer announces the length a GET would send, although no body follows it.
  EXPECT_EQ(head->ContentLength(), first->sharedBody->size());
}

// Once a user name is set, a file needs the credentials and a log-in to count: a request thread
// checks them. The feed still needs none.
TEST_F(AnswerAtOnceTest, ALogInSetSendsFilesToARequestThread) {
  web_.Kernel().ChangeSettings([](TSettings& s) {
    s.Username = "admin";
    s.Password = "secret";
  });
  EXPECT_FALSE(Ask("GET /library/default.css HTTP/1.1\r\n\r\n"));
  // Even the right credentials do not bring the file back to the waiting thread; what counts is
  // that a user name is set.
  EXPECT_FALSE(Ask("GET /library/default.css HTTP/1.1\r\nAuthorization: " +
                   testing::BasicAuthorization("admin", "secret") + "\r\n\r\n"));
  EXPECT_TRUE(Ask("GET /getserverstatus HTTP/1.1\r\n\r\n"));
  // Clearing the name alone is enough, although the password is still set.
  web_.Kernel().ChangeSettings([](TSettings& s) { s.Username.clear(); });
  EXPECT_TRUE(Ask("GET /library/default.css HTTP/1.1\r\n\r\n")) << "the change is seen at once";
  // Switching monitoring off changes the feed at once as well.
  web_.Kernel().ChangeSettings([](TSettings& s) { s.ServiceStatus = false; });
  const auto off = Ask("GET /getserverstatus HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(off);
  // Ask has already compared this text with the request thread's, so both paths follow the
  // setting.
  EXPECT_EQ(off->BodyText(), "not monitoring\r\n");
}

}  // namespace
}  // namespace orl
