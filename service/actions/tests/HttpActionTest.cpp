/*
 * Runs the HTTP action against a real server on the loopback address and checks both sides: the
 * return code and last message the action gives, and the requests the server recorded. Most tests
 * call SendHttpAction through the fixture's Send; the trial test goes through RunAction, so that
 * the template is filled in as well. The server's path picks the behaviour under test, such as a
 * refused POST or a redirect. Request lists are copies taken at the time of the call, so a test
 * fetches them again after sending more.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>

#include "service/actions/HttpAction.h"
#include "service/actions/RunDueActions.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/actions/tests/HttpTestServer.h"
#include "service/actions/tests/TestCertificates.h"

namespace orl::testing {
namespace {

// Every test gets a new fixture and so its own server with an empty request list, which is why the
// tests can check exact counts and indexes.
class HttpActionTest : public ActionFixture {
 protected:
  HttpActionTest() {
    env_.userAgent = "Mozilla/4.0 (compatible; MSIE 5.0; Test OS)";
    // Two seconds are ample on the loopback address and keep a test from hanging when an answer
    // does not come.
    env_.connectTimeoutMs = 2000;
    env_.httpReadTimeoutMs = 2000;
  }
  // The user part goes in front of the host as given, so it must bring its own "@", as in
  // "op:pw@".
  std::string Url(const std::string& path, const std::string& user = "") const {
    return "http://" + user + "127.0.0.1:" + std::to_string(server_.Port()) + path;
  }
  int Send(const std::string& url, const std::string& fields) {
    return SendHttpAction(env_, &lastMessage_, url, fields);
  }
  HttpTestServer server_;
  std::string lastMessage_;
};

// Spaces separate the fields, but quotes keep "msg=it is down & out" together. Its "&" must arrive
// as %26, or a form reader would see a fourth field.
TEST_F(HttpActionTest, PostsTheFieldsAsAForm) {
  EXPECT_EQ(Send(Url("/ok"), "name=Web status=failure \"msg=it is down & out\""), 0);
  EXPECT_EQ(lastMessage_, "http response: accepted <b>ok</b>");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].uri, "/ok");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "name=Web&status=failure&msg=it%20is%20down%20%26%20out");
  EXPECT_EQ(requests[0].userAgent, "Mozilla/4.0 (compatible; MSIE 5.0; Test OS)");
  EXPECT_EQ(requests[0].authorization, "");
}

// Both runs use the same action, so the one difference between the two bodies, "&trial=1", comes
// from the run kind.
TEST_F(HttpActionTest, ATrialRunAddsTheTrialFieldARealOneDoesNot) {
  auto action = Add(2, true, 1, "name=<%TEST_NAME%>", Url("/ok"));
  std::string message;
  EXPECT_EQ(RunAction(env_, &message, settings_, *action, *test_, ActionRunKind::kTrial), 0) << message;
  EXPECT_EQ(RunAction(env_, &message, settings_, *action, *test_), 0) << message;
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "name=Web&trial=1");
  EXPECT_EQ(requests[1].body, "name=Web");
}

// A comma separates fields just as a space does. The expected query starts with "?&" because the
// fields are appended with a leading "&"; the next test shows the bare "?" that remains without
// fields.
TEST_F(HttpActionTest, RefusedPostFallsBackToGetWithFieldsInTheQuery) {
  EXPECT_EQ(Send(Url("/refuse"), "a=1,b=two"), 0);
  EXPECT_EQ(lastMessage_, "http response: fallback");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].uri, "/refuse?&a=1&b=two");
}

TEST_F(HttpActionTest, GetFallbackWithoutFields) {
  EXPECT_EQ(Send(Url("/refuse"), ""), 0);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].uri, "/refuse?");
}

// The second request is the GET fallback; only when that is refused too does the action fail, with
// the status line as the reason.
TEST_F(HttpActionTest, BothRequestsRefused) {
  EXPECT_EQ(Send(Url("/missing"), "a=1"), 1);
  EXPECT_EQ(lastMessage_, "http action failed, error: HTTP/1.1 404 Not Found");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// The %3A must be decoded before the credentials are encoded, and the password may hold a colon
// because the user name ends at the first one.
TEST_F(HttpActionTest, BasicAuthenticationFromTheUrl) {
  EXPECT_EQ(Send(Url("/ok", "op:pa%3Ass@"), "a=1"), 0) << lastMessage_;
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Basic b3A6cGE6c3M=");  // op:pa:ss
}

TEST_F(HttpActionTest, BlankUserNameSendsNoCredentials) {
  EXPECT_EQ(Send(Url("/ok", ":secret@"), "a=1"), 0) << lastMessage_;
  EXPECT_EQ(server_.Requests().at(0).authorization, "");
}

// The server records the redirected request and its follow-up, so each Send adds two entries. A
// 302 goes on as a GET, while a 307 must repeat the POST with its body; the second pair sits at
// indexes 2 and 3.
TEST_F(HttpActionTest, FollowsRedirects) {
  EXPECT_EQ(Send(Url("/redirect"), "a=1"), 0) << lastMessage_;
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].uri, "/ok");

  EXPECT_EQ(Send(Url("/redirect307"), "a=1"), 0) << lastMessage_;
  requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "a=1");
}

// Both servers have the same address and differ only in the port, so this shows that another port
// already counts as another server.
TEST_F(HttpActionTest, CredentialsStayWithTheirServer) {
  HttpTestServer other;
  server_.SetRedirectTarget("http://127.0.0.1:" + std::to_string(other.Port()) + "/ok");
  EXPECT_EQ(Send(Url("/away", "op:pw@"), "a=1"), 0) << lastMessage_;
  EXPECT_NE(server_.Requests().at(0).authorization, "");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].authorization, "");
}

// The redirect leads back to its own path, so only the action's limit can end the exchange.
TEST_F(HttpActionTest, RedirectLoopEnds) {
  server_.SetRedirectTarget(Url("/away"));
  EXPECT_EQ(Send(Url("/away"), "a=1"), 1);
  EXPECT_EQ(lastMessage_, "http action failed, error: Too many redirects");
}

struct BadUrlCase {
  std::string title;
  std::string url;
};

class HttpBadUrl : public HttpActionTest, public ::testing::WithParamInterface<BadUrlCase> {};

// The reasons differ from case to case, so the test checks the common prefix and that some text
// follows it. The empty request list shows that the URL was turned down before anything was sent.
TEST_P(HttpBadUrl, FailsBeforeAnyRequest) {
  EXPECT_EQ(Send(GetParam().url, "a=1"), 1) << GetParam().title;
  EXPECT_EQ(lastMessage_.rfind("http action failed, error: ", 0), 0u) << lastMessage_;
  EXPECT_GT(lastMessage_.size(), std::string("http action failed, error: ").size());
  EXPECT_TRUE(server_.Requests().empty());
}

// The tests are named by index because the titles contain spaces, which googletest does not allow
// in test names; the title is shown in the failure message instead.
INSTANTIATE_TEST_SUITE_P(Table, HttpBadUrl,
                         ::testing::Values(BadUrlCase{"unparsable", "http://[::1"}, BadUrlCase{"empty", ""},
                                           BadUrlCase{"no scheme", "127.0.0.1/ok"},
                                           BadUrlCase{"other scheme", "ftp://127.0.0.1/ok"},
                                           BadUrlCase{"bad port", "http://127.0.0.1:99999/ok"},
                                           BadUrlCase{"no host", "http:///ok"}),
                         [](const ::testing::TestParamInfo<BadUrlCase>& info) { return "case" + std::to_string(info.index); });

// Binding to port 0 makes the system pick a free port, and closing the socket leaves a port number
// where nothing listens.
TEST_F(HttpActionTest, UnreachableServer) {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = s.address().port();
  s.close();
  EXPECT_EQ(Send("http://127.0.0.1:" + std::to_string(port) + "/ok", "a=1"), 1);
  EXPECT_EQ(lastMessage_.rfind("http action failed, error: Connection refused", 0), 0u) << lastMessage_;
}

TEST_F(HttpActionTest, HttpsThroughTheTlsLayer) {
  // The process id in the folder name keeps test runs in parallel from sharing certificate files.
  const auto folder = std::filesystem::temp_directory_path() / ("orl-http-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string cert, key;
  MakeSelfSignedCertificate(folder.string(), cert, key);
  {
    HttpTestServer tls(ServerContext(cert, key));
    env_.makeSslContext = [] { return PlainClientContext(); };
    EXPECT_EQ(Send("https://127.0.0.1:" + std::to_string(tls.Port()) + "/refuse", "x=y"), 0) << lastMessage_;
    EXPECT_EQ(lastMessage_, "http response: fallback");
    ASSERT_EQ(tls.Requests().size(), 2u);
    EXPECT_EQ(tls.Requests()[1].uri, "/refuse?&x=y");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orl::testing
