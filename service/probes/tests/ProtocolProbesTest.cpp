/*
 * Runs the FTP, HTTP, POP3, SMTP and NNTP tests against scripted servers on the local machine and
 * checks the result code, the detail text and, where it matters, what the server received. The
 * dialogue protocols describe their cases as rows that one loop plays, with a new server for each
 * row that has a script. The HTTP tests keep their servers for a whole test and record requests in
 * a list that the servers and the test share under a mutex. In both styles the case's settings are
 * laid over the fixture's default fields, the run is made, and the server's record is read
 * afterwards. Code 0 is a pass and 1 a failure, and FAILCON selects which finding counts as the
 * failure.
 */
#include <chrono>
#include <cstdio>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/net/UserAgent.h"
#include "service/probes/ProbeRunner.h"
#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"

namespace orl::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// One scenario: a server script (none: nothing listens), the test's fields on top of the defaults,
// and what the run must give.
struct Scenario {
  std::string name;
  ConnectionHandler server;  // empty: the port is closed
  bool tls = false;          // the server speaks TLS (and the test sets USE_SSL)
  // Changes the default fields for this row; an empty function leaves them as they are. It is
  // applied after the port and USE_SSL are filled in, so a row may replace those too.
  std::function<void(TestFields&)> set;
  int code = 0;
  DetailIs how = DetailIs::kNone;
  std::string text;
  // Each entry must equal a whole received line. The order is not checked and other lines may come
  // in between; a row without a server skips the check.
  std::vector<std::string> sent;  // lines the server must have received
};

class ProtocolTest : public ProbeFixture {
 protected:
  // Plays the rows one after another. The server lives for one pass of the loop, so neither its
  // port nor its received lines carry over to the next row.
  void RunAll(int kind, const std::vector<Scenario>& scenarios) {
    for (const auto& s : scenarios) {
      std::unique_ptr<ScriptServer> server;
      // The row's tls flag chooses the server's context here and USE_SSL below, so both ends agree
      // on TLS unless the row's own setter changes the field.
      if (s.server) server = std::make_unique<ScriptServer>(s.server, s.tls ? ServerTls() : nullptr);
      // A row without a script gets a port where nobody listens, which is how the unreachable rows
      // come to their refused connection.
      TestFields f = Fields(kind, server ? server->Port() : ClosedTcpPort());
      f.USE_SSL = s.tls;
      if (s.set) s.set(f);
      Expect(Run(f), s.code, s.how, s.text, s.name);
      if (!server) continue;
      const auto lines = server->Received();
      for (const auto& line : s.sent) EXPECT_THAT(lines, Contains(line)) << s.name;
    }
  }
};

// Makes a setter for rows that change FAILCON alone and keep the default user name and password,
// as the anonymous log-ins do.
auto Failcon(int failcon) {
  return [failcon](TestFields& f) { f.FAILCON = failcon; };
}

// ---------------------------------------------------------------------------------------------- FTP

// A server that refuses TYPE: a log-in is USER and PASS alone and must not depend on it.
std::vector<DialogRule> FtpRules(const std::string& passReply, const std::string& userReply = "331 Password required") {
  // The reply to USER is a parameter so that a scenario can settle the log-in before PASS, either
  // accepted with 230 or refused with 530.
  return {{"USER", userReply}, {"PASS", passReply}, {"TYPE", "504 Command not implemented for that parameter"},
          {"QUIT", "221 Bye"}};
}

// A 530 counts as a refused log-in whether it answers USER or PASS, while a 421 or a refused
// connection is another kind of failure. FAILCON 0 passes the first and fails the second, FAILCON
// 2 does the reverse, and FAILCON 1 fails on a refused log-in.
TEST_F(ProtocolTest, Ftp) {
  const auto ok = Dialog("220 FTP ready", FtpRules("230 Logged in"));
  const auto cannot = Dialog("220 FTP ready", FtpRules("530 User cannot log in."));
  const auto other = Dialog("220 FTP ready", FtpRules("530 Login incorrect."));
  // PASS would be accepted here, so a failure in these rows can only come from the refusal of
  // USER.
  const auto userRefused = Dialog("220 FTP ready", FtpRules("230 Logged in", "530 Anonymous access not allowed."));
  // PASS is answered with 503, so a client that sends it although USER was already answered with
  // 230 meets an error instead of a finished log-in.
  const auto noPassword = Dialog("220 FTP ready", FtpRules("503 Login with USER first", "230 No password needed"));
  const auto closing = Dialog("220 FTP ready", FtpRules("421 Service not available, closing control connection."));
  const auto user = [](int failcon) {
    return [failcon](TestFields& f) {
      f.FAILCON = failcon;
      f.USERNAME = "bob";
      f.PASSWORD = "secret";
    };
  };
  // A {} in the second column is an empty handler, so that row runs against a closed port. Code 0
  // together with kFailure is intended: the FAILCON lets the run pass, yet LAST_ERROR still holds
  // the network error.
  RunAll(3, {
      {"log-in", ok, false, user(1), 0, DetailIs::kNone, "", {"USER bob", "PASS secret", "QUIT"}},
      {"anonymous log-in", ok, false, Failcon(1), 0, DetailIs::kNone, "",
       {"USER anonymous", "PASS orbeline@yarsoftware.com"}},
      {"blank user name is anonymous", ok, false, [](TestFields& f) { f.USERNAME = "  "; }, 0, DetailIs::kNone, "",
       {"USER anonymous"}},
      {"cannot log in, FAILCON 0", cannot, false, user(0), 0, DetailIs::kNone, ""},
      {"cannot log in, FAILCON 1", cannot, false, user(1), 1, DetailIs::kFailure, "530 User cannot log in."},
      {"530 to PASS is a refused log-in, FAILCON 0", other, false, user(0), 0, DetailIs::kNone, ""},
      {"530 to PASS is a refused log-in, FAILCON 1", other, false, user(1), 1, DetailIs::kFailure, "530 Login incorrect."},
      {"530 to PASS is a refused log-in, FAILCON 2", other, false, user(2), 1, DetailIs::kFailure, "Login incorrect"},
      {"530 to USER is a refused log-in, FAILCON 0", userRefused, false, Failcon(0), 0, DetailIs::kNone, ""},
      {"530 to USER is a refused log-in, FAILCON 1", userRefused, false, Failcon(1), 1, DetailIs::kFailure,
       "530 Anonymous access not allowed."},
      {"USER answered 230 needs no PASS", noPassword, false, user(1), 0, DetailIs::kNone, "", {"USER bob"}},
      {"other failure after PASS, FAILCON 0", closing, false, user(0), 1, DetailIs::kFailure, "421 Service not available"},
      {"other failure after PASS, FAILCON 2", closing, false, user(2), 0, DetailIs::kFailure, "421 Service not available"},
      {"unreachable, FAILCON 0", {}, false, user(0), 1, DetailIs::kFailure, "Connection refused"},
      {"unreachable, FAILCON 2", {}, false, user(2), 0, DetailIs::kFailure, "Connection refused"},
      {"service not available", Dialog("421 Too many users", {}), false, user(0), 1, DetailIs::kFailure, "421"},
      {"implicit TLS", ok, true, user(1), 0, DetailIs::kNone, "", {"USER bob"}},
  });
}

// Compares the complete list of received lines in order, where the rows above look for single
// lines. A TYPE command would show up here even if its 504 reply did no harm to the result.
TEST_F(ProtocolTest, FtpLogInSendsOnlyUserAndPass) {
  ScriptServer server(Dialog("220 FTP ready", FtpRules("230 Logged in")));
  TestFields f = Fields(3, server.Port(), 1);
  f.USERNAME = "bob";
  f.PASSWORD = "secret";
  Expect(Run(f), 0, DetailIs::kNone, "", "log-in with TYPE refused by the server");
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"USER bob", "PASS secret", "QUIT"}));
}

// --------------------------------------------------------------------------------------------- HTTP

class HttpTest : public ProbeFixture {
 protected:
  // A server that answers every request through respond and remembers the requests.
  std::unique_ptr<ScriptServer> Serve(std::function<std::string(const SeenRequest&)> respond, bool tls = false) {
    // The responder gets the addresses of seen_ and mu_, so a server must not outlive the fixture.
    // The tests hold their servers in local variables, which are destroyed at the end of the test
    // body, before these members.
    return std::make_unique<ScriptServer>(HttpResponder(std::move(respond), &seen_, &mu_), tls ? ServerTls() : nullptr);
  }
  // Returns a copy made under the lock, so the caller can walk through it while a server is still
  // adding requests. It does not wait for anything; call it after the run whose requests are
  // wanted.
  std::vector<SeenRequest> Seen() {
    std::lock_guard g(mu_);
    return seen_;
  }
  // Passes port 0, so the port comes from the URL or its scheme unless the test sets PORT
  // afterwards.
  TestFields Url(const std::string& url, int failcon = 0) {
    TestFields f = Fields(4, 0, failcon);
    f.ADDRESS = url;
    return f;
  }
  // Guards seen_ between the responders and the test. All servers made by Serve in one test write
  // to the same list, so their requests are mixed and have to be told apart by target or headers.
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

std::string Ok(const std::string& body) { return HttpResponse("HTTP/1.1 200 OK", body); }

// FAILCON 0 fails on an unsuccessful request, 1 when the text is found, 2 when it is missing and 3
// on a slow response. The text search ignores letter case and needs a successful response; without
// one the request's own error is the detail and the code is 1, even for FAILCON 1, where a missing
// text would otherwise pass.
TEST_F(HttpTest, StatusAndTextConditions) {
  // The error pages contain the words that are searched for: "gone" in /missing and "trouble" in
  // /busy. A search in those bodies would report the text as found, so the expected status line
  // shows that no search was made.
  auto server = Serve([](const SeenRequest& r) {
    if (r.target == "/missing") return HttpResponse("HTTP/1.1 404 Not Found", "gone");
    if (r.target == "/busy") return HttpResponse("HTTP/1.1 503 Service Unavailable", "trouble");
    return Ok("<html>Hello World, all is <b>fine</b></html>");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server->Port());
  const std::string down = "http://127.0.0.1:" + std::to_string(ClosedTcpPort()) + "/";
  struct Case {
    std::string name;
    std::string url;
    int failcon;
    std::string text;
    int code;
    DetailIs how;
    std::string detail;
  } cases[] = {
      {"success", base + "/", 0, "", 0, DetailIs::kNone, ""},
      {"status outside 2xx", base + "/missing", 0, "", 1, DetailIs::kFailure, "HTTP/1.1 404 Not Found"},
      {"unreachable", down, 0, "", 1, DetailIs::kFailure, "Connection refused"},
      {"contains, other letter case", base + "/", 1, "hello WORLD", 1, DetailIs::kExact,
       "The text 'hello WORLD' was found in the response."},
      {"contains, absent", base + "/", 1, "trouble", 0, DetailIs::kExact,
       "The text 'trouble' was not found in the response."},
      {"contains, unreachable: no check made", down, 1, "trouble", 1, DetailIs::kFailure, "Connection refused"},
      {"contains, failed status: no check made", base + "/missing", 1, "gone", 1, DetailIs::kFailure,
       "HTTP/1.1 404 Not Found"},
      {"contains, service unavailable", base + "/busy", 1, "trouble", 1, DetailIs::kFailure,
       "HTTP/1.1 503 Service Unavailable"},
      {"does not contain, present", base + "/", 2, "FINE", 0, DetailIs::kExact,
       "The text 'FINE' was found in the response."},
      {"does not contain, absent", base + "/", 2, "trouble", 1, DetailIs::kExact,
       "The text 'trouble' was not found in the response."},
      {"does not contain, unreachable", down, 2, "fine", 1, DetailIs::kFailure, "Connection refused"},
      {"response time, unreachable", down, 3, "", 1, DetailIs::kFailure, "Connection refused"},
      {"markup in the search text is stored as typed", base + "/", 1, "<b>", 1, DetailIs::kExact,
       "The text '<b>' was found in the response."},
      {"an ampersand too", base + "/", 2, "R&D", 1, DetailIs::kExact, "The text 'R&D' was not found in the response."},
      {"no scheme means http", "127.0.0.1:" + std::to_string(server->Port()) + "/", 0, "", 0, DetailIs::kNone, ""},
  };
  for (const auto& c : cases) {
    TestFields f = Url(c.url, c.failcon);
    f.FAILCON_TEXT_VALUE = c.text;
    Expect(Run(f), c.code, c.how, c.detail, c.name);
  }
  // The first row is a plain success, so the first recorded request is its GET. Rows against the
  // closed port leave no entry in the list.
  const auto seen = Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.at("user-agent"), HttpUserAgent());
  // The Host header must name the port because it is not the default one for http.
  EXPECT_EQ(seen[0].headers.at("host"), "127.0.0.1:" + std::to_string(server->Port()));
}

// The server waits 300 ms before it answers, so the same request breaks a limit of 100 ms and
// keeps one of 20000 ms. A response that is too slow gives code 1 without a text of its own, hence
// the detail "none."
TEST_F(HttpTest, ResponseTime) {
  auto slow = Serve([](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Ok("late");
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(slow->Port()) + "/";
  TestFields f = Url(url, 3);
  f.FAILCON_VALUE = 100;
  Expect(Run(f), 1, DetailIs::kNone, "", "slower than 100 ms");
  f.FAILCON_VALUE = 20000;
  Expect(Run(f), 0, DetailIs::kNone, "", "within 20000 ms");
  // A server that does not answer within the read time-out fails the request.
  env_.httpReadTimeoutMs = 100;
  // FAILCON_VALUE is still 20000 from the run before, but FAILCON 0 looks at the request's success
  // alone. The 100 ms read time-out runs out before the answer comes after 300 ms.
  f.FAILCON = 0;
  Expect(Run(f), 1, DetailIs::kFailure, "Timeout", "read time-out");
}

// A body that never ends: headers, then chunks until the client goes away (or a long time passed).
ConnectionHandler Streaming(std::string firstChunk, int pauseMs) {
  // The handler captures by value because it runs after this function has returned.
  return [=](ScriptConnection& c) {
    std::string line;
    // Reads the request up to the blank line that ends its headers. A GET has no body, so the
    // response can start right after it.
    while (c.ReadLine(line) && !line.empty()) {
    }
    // Chunked encoding gives no total length, so the client cannot tell from the headers that the
    // body will not end.
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    const auto chunk = [](const std::string& data) {
      char size[32];
      // A chunk is its size in hexadecimal, CRLF, the data and CRLF. For the 16 characters of
      // "status: all fine" the size line is "10", for a filler of 65536 it is "10000".
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return size + data + "\r\n";
    };
    if (!c.TrySend(chunk(firstChunk))) return;
    // Without a pause the filler is large and comes at full speed, so the client has to stop
    // reading by itself. With a pause it is a single byte, so data keeps arriving in small steps
    // and no single wait is long.
    const std::string filler(pauseMs > 0 ? 1 : 65536, 'x');
    // Ends the handler after 60 seconds even if the client never goes away; a failed TrySend ends
    // it sooner.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && c.TrySend(chunk(filler))) {
      if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  };
}

// The two servers meet different limits. The fast stream must be cut off by the probe and judged
// by what was read, so the text conditions still give their normal results. The trickle sends a
// byte every 20 ms, at most about 75 of them in 1500 ms, so the deadline ends the run and gives
// code 1 under either FAILCON.
TEST_F(HttpTest, BodiesThatNeverEnd) {
  ScriptServer stream(Streaming("status: all fine", 0));
  ScriptServer trickle(Streaming("status: all fine", 20));
  env_.runDeadlineMs = 1500;
  struct Case {
    std::string name;
    int port;
    int failcon;
    std::string text;
    int code;
    DetailIs how;
    std::string detail;
  } cases[] = {
      {"stream, request unsuccessful", stream.Port(), 0, "", 0, DetailIs::kNone, ""},
      {"stream, contains", stream.Port(), 1, "ALL FINE", 1, DetailIs::kExact,
       "The text 'ALL FINE' was found in the response."},
      {"stream, does not contain", stream.Port(), 2, "trouble", 1, DetailIs::kExact,
       "The text 'trouble' was not found in the response."},
      {"trickle, past the run's deadline", trickle.Port(), 0, "", 1, DetailIs::kExact,
       "The test did not finish within 1500 ms."},
      {"trickle, past the deadline whatever FAILCON", trickle.Port(), 2, "trouble", 1, DetailIs::kExact,
       "The test did not finish within 1500 ms."},
  };
  for (const auto& c : cases) {
    TestFields f = Url("http://127.0.0.1:" + std::to_string(c.port) + "/", c.failcon);
    f.FAILCON_TEXT_VALUE = c.text;
    const auto start = std::chrono::steady_clock::now();
    Expect(Run(f), c.code, c.how, c.detail, c.name);
    // 45 seconds is less than the 60 after which the servers stop on their own, so a run that
    // merely waits for the server to finish is caught here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45)) << c.name << ": the run must end";
  }
}

// Each row searches for a word that only one of the two servers sends. With FAILCON 2 a found text
// is a pass, so the detail proves which server was reached and with it which port and scheme were
// used.
TEST_F(HttpTest, PortAndSchemeRules) {
  auto plain = Serve([](const SeenRequest&) { return Ok("plain"); });
  auto secure = Serve([](const SeenRequest&) { return Ok("secure"); }, true);
  struct Case {
    std::string name;
    std::string url;
    // 0 means that no port is given. The last row gives 1, which is not the server's port, so the
    // run can pass only with the port from the URL.
    int port;
    bool ssl;
    std::string body;  // the text that must be found
  } cases[] = {
      {"PORT used when the URL has none", "http://127.0.0.1/p", plain->Port(), false, "plain"},
      {"USE_SSL turns http into https on PORT", "http://127.0.0.1/p", secure->Port(), true, "secure"},
      {"https without USE_SSL still uses TLS", "https://127.0.0.1:" + std::to_string(secure->Port()) + "/p", 0, false,
       "secure"},
      {"the URL's port wins over PORT", "http://127.0.0.1:" + std::to_string(plain->Port()) + "/p", 1, false, "plain"},
  };
  for (const auto& c : cases) {
    TestFields f = Url(c.url, 2);
    f.PORT = c.port;
    f.USE_SSL = c.ssl;
    f.FAILCON_TEXT_VALUE = c.body;
    Expect(Run(f), 0, DetailIs::kExact, "The text '" + c.body + "' was found in the response.", c.name);
  }
  // Both servers record here, so this shows that the path stays the same when the port or the
  // scheme is changed.
  for (const auto& r : Seen()) EXPECT_EQ(r.target, "/p");
}

TEST_F(HttpTest, RedirectsAndCredentials) {
  auto elsewhere = Serve([](const SeenRequest&) { return Ok("elsewhere"); });
  auto secure = Serve([](const SeenRequest&) { return Ok("secure"); }, true);
  const std::string elsewhereUrl = "http://127.0.0.1:" + std::to_string(elsewhere->Port()) + "/there";
  const std::string secureUrl = "https://127.0.0.1:" + std::to_string(secure->Port()) + "/s";
  // The responder refers to the two URLs above. They are declared before origin and are therefore
  // destroyed after it, so the references stay valid as long as it can be asked.
  auto origin = Serve([&](const SeenRequest& r) {
    if (r.target == "/relative") return HttpResponse("HTTP/1.1 302 Found", "", {"Location: /final"});
    if (r.target == "/to-https") return HttpResponse("HTTP/1.1 301 Moved", "", {"Location: " + secureUrl});
    if (r.target == "/away") return HttpResponse("HTTP/1.1 307 Temporary", "", {"Location: " + elsewhereUrl});
    // Points to itself, so the run can end only through a limit on the number of redirects.
    if (r.target == "/loop") return HttpResponse("HTTP/1.1 302 Found", "", {"Location: /loop"});
    return Ok("final");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(origin->Port());
  struct Case {
    std::string name;
    std::string path;
    int code;
    DetailIs how;
    std::string detail;
  } cases[] = {
      {"relative redirect", "/relative", 0, DetailIs::kNone, ""},
      {"redirect from http to https", "/to-https", 0, DetailIs::kNone, ""},
      {"redirect to another site", "/away", 0, DetailIs::kNone, ""},
      {"endless redirects", "/loop", 1, DetailIs::kFailure, "redirects"},
  };
  for (const auto& c : cases) {
    TestFields f = Url(base + c.path);
    f.USERNAME = "bob";
    f.PASSWORD = "pw";
    Expect(Run(f), c.code, c.how, c.detail, c.name);
  }
  // The flags show that the redirect targets were really asked. Without them a target missing from
  // the list would skip the checks inside the loop and go unnoticed.
  bool sawFinal = false, sawSecure = false, sawElsewhere = false;
  for (const auto& r : Seen()) {
    if (r.target == "/final") {
      sawFinal = true;
      EXPECT_EQ(r.headers.count("authorization"), 1u) << "the same site gets the credentials again";
    }
    if (r.target == "/s") sawSecure = true;
    if (r.target == "/there") {
      sawElsewhere = true;
      EXPECT_EQ(r.headers.count("authorization"), 0u) << "credentials must not follow a redirect to another site";
    }
  }
  EXPECT_TRUE(sawFinal && sawSecure && sawElsewhere);
}

// User name and password are settled separately: a user name in the URL wins over the test's, and
// when the URL gives no password the test's own is used with it. A blank user name sends no
// header, even though a password is set.
TEST_F(HttpTest, BasicAuthentication) {
  auto server = Serve([](const SeenRequest&) { return Ok("ok"); });
  const std::string port = std::to_string(server->Port());
  struct Case {
    std::string name;
    std::string url;
    std::string user, password;
    std::string header;  // expected Authorization; empty: none
  } cases[] = {
      {"test credentials", "http://127.0.0.1:" + port + "/", "user", "pw", "Basic dXNlcjpwdw=="},
      {"URL credentials win", "http://a:b@127.0.0.1:" + port + "/", "user", "pw", "Basic YTpi"},
      {"URL user with the test's password", "http://a@127.0.0.1:" + port + "/", "user", "pw", "Basic YTpwdw=="},
      {"blank user name: no authentication", "http://127.0.0.1:" + port + "/", " ", "pw", ""},
  };
  for (const auto& c : cases) {
    {
      // The rows share one server and one list, so the list is emptied before each run. Otherwise
      // seen[0] would remain the first row's request.
      std::lock_guard g(mu_);
      seen_.clear();
    }
    TestFields f = Url(c.url);
    f.USERNAME = c.user;
    f.PASSWORD = c.password;
    Expect(Run(f), 0, DetailIs::kNone, "", c.name);
    const auto seen = Seen();
    // The server never asks for credentials with a 401, so a single request that carries the
    // header shows that it is sent unasked. ASSERT stops here because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    if (c.header.empty()) {
      EXPECT_EQ(seen[0].headers.count("authorization"), 0u) << c.name;
    } else {
      // at() throws for a header that is absent; testing count first turns that case into an empty
      // string and so into an ordinary mismatch.
      EXPECT_EQ(seen[0].headers.count("authorization") ? seen[0].headers.at("authorization") : "", c.header) << c.name;
    }
  }
}

// --------------------------------------------------------------------------------------------- POP3

// A mailbox: greeting, log-in with password "pw", STAT and TOP for the given header blocks.
ConnectionHandler Mailbox(std::vector<std::string> headers, bool brokenSecond = false) {
  // The rule for the right password stands ahead of the general PASS rule, so a lookup from the
  // top finds it first and another password ends in -ERR.
  std::vector<DialogRule> rules = {{"USER", "+OK"},
                                   {"PASS pw", "+OK logged in"},
                                   {"PASS", "-ERR invalid password"},
                                   {"STAT", "+OK " + std::to_string(headers.size()) + " 4096"},
                                   {"QUIT", "+OK bye"}};
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string top = "TOP " + std::to_string(i + 1) + " 0";
    // The reply has several lines: the status, the header block, a blank line and a single dot
    // that ends it. POP3 counts messages from 1, so index 1 is message 2; with brokenSecond it is
    // refused although STAT still counts it.
    rules.push_back({top, brokenSecond && i == 1 ? "-ERR no such message" : "+OK\r\n" + headers[i] + "\r\n\r\n."});
  }
  return Dialog("+OK POP3 ready", rules);
}

// The last line has no CRLF of its own, because the reply to TOP adds the line end and the blank
// line after it.
std::string Mail(const std::string& subject, const std::string& from) {
  return "From: " + from + "\r\nSubject: " + subject + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000";
}

// FAILCON 1 searches the subjects, 2 the senders' addresses, and 3 compares the number of messages
// with FAILCON_VALUE. If the connection or the log-in fails, these checks are not made and the
// code is 1.
TEST_F(ProtocolTest, Pop3) {
  // Against a limit of 5 these two mailboxes sit on either side: 5 messages still pass, 6 fail.
  const auto five = Mailbox(std::vector<std::string>(5, Mail("hello", "a@b.test")));
  const auto six = Mailbox(std::vector<std::string>(6, Mail("hello", "a@b.test")));
  // The headers differ in form: an address in angle brackets after a name, a subject in encoded
  // words that must be decoded before the search, and a quoted display name.
  const auto mixed = Mailbox({Mail("Weekly report", "Alice <alice@example.test>"),
                              Mail("=?UTF-8?B?w5xiZXJmw6RsbGlnZSBSZWNobnVuZw==?=", "billing@example.test"),
                              Mail("Server DOWN", "\"Monitor\" <monitor@example.test>")});
  const auto brokenSecond =
      Mailbox({Mail("one", "a@b.test"), Mail("ALARM", "x@y.test"), Mail("three", "c@d.test")}, true);
  // Says it holds a million messages, serves the first and then hangs up.
  const ConnectionHandler claimsMore = [](ScriptConnection& c) {
    c.SendLine("+OK POP3 ready");
    std::string line;
    // The first message is served, and the next TOP closes the connection. The run must then fail
    // with an error, unlike after an -ERR reply, where the message is skipped; otherwise it would
    // go on through the rest of the claimed million.
    while (c.ReadLine(line)) {
      if (line.rfind("STAT", 0) == 0) c.SendLine("+OK 1000000 99999999");
      else if (line == "TOP 1 0") c.SendLine("+OK\r\n" + Mail("first", "a@b.test") + "\r\n\r\n.");
      else if (line.rfind("TOP", 0) == 0) return c.Close();
      else c.SendLine("+OK");
    }
  };
  const auto markup = Mailbox({Mail("Price <b>&amp; more", "a@b.test"), Mail("<b>& bold", "a@b.test")});
  // The default password is the one Mailbox accepts, so a row names another only to have the
  // log-in refused.
  const auto login = [](int failcon, double value = 0, std::string text = "", std::string password = "pw") {
    return [=](TestFields& f) {
      f.FAILCON = failcon;
      f.FAILCON_VALUE = value;
      f.FAILCON_TEXT_VALUE = text;
      f.USERNAME = "bob";
      f.PASSWORD = password;
    };
  };
  // A limit of 4.6 is shown as 5, rounded and without decimals. The search for Monitor with a
  // closing quote matches the display name alone, so finding nothing shows that the address is
  // what is compared. FAILCON 7 passes after a good log-in.
  RunAll(9, {
      {"connect and log in", five, false, login(0), 0, DetailIs::kNone, "", {"USER bob", "PASS pw", "STAT", "QUIT"}},
      {"5 messages against 5", five, false, login(3, 5), 0, DetailIs::kNone, ""},
      {"6 messages against 5", six, false, login(3, 5), 1, DetailIs::kExact, "Email count in mailbox exceeded '5'"},
      {"count limit is shown without decimals", six, false, login(3, 4.6), 1, DetailIs::kExact,
       "Email count in mailbox exceeded '5'"},
      {"wrong password, FAILCON 0", five, false, login(0, 0, "", "bad"), 1, DetailIs::kFailure, "invalid password"},
      {"wrong password, FAILCON 1: no check made", five, false, login(1, 0, "x", "bad"), 1, DetailIs::kFailure,
       "invalid password"},
      {"wrong password, FAILCON 2: no check made", five, false, login(2, 0, "x", "bad"), 1, DetailIs::kFailure,
       "invalid password"},
      {"wrong password, FAILCON 3: no check made", five, false, login(3, 1, "", "bad"), 1, DetailIs::kFailure,
       "invalid password"},
      {"unreachable, FAILCON 0", {}, false, login(0), 1, DetailIs::kFailure, "Connection refused"},
      {"unreachable, FAILCON 2: no check made", {}, false, login(2, 0, "x"), 1, DetailIs::kFailure, "Connection refused"},
      {"unreachable, FAILCON 3: no check made", {}, false, login(3, 5), 1, DetailIs::kFailure, "Connection refused"},
      {"server claims more messages than it serves", claimsMore, false, login(1, 0, "never"), 1, DetailIs::kFailure, ""},
      {"markup in the search text is stored as typed", markup, false, login(1, 0, "<b>&"), 1, DetailIs::kExact,
       "Subject of an email contained <b>&"},
      {"subject contains, other case", mixed, false, login(1, 0, "server down"), 1, DetailIs::kExact,
       "Subject of an email contained server down"},
      {"subject contains, absent", mixed, false, login(1, 0, "invoice"), 0, DetailIs::kNone, "",
       {"TOP 1 0", "TOP 2 0", "TOP 3 0"}},
      {"subject with encoded words", mixed, false, login(1, 0, "überfällige"), 1, DetailIs::kExact,
       "Subject of an email contained überfällige"},
      {"sender contains", mixed, false, login(2, 0, "ALICE@example"), 1, DetailIs::kExact,
       "Sender of an email contained ALICE@example"},
      {"sender's display name is not its address", mixed, false, login(2, 0, "Monitor\""), 0, DetailIs::kNone, ""},
      {"a message that cannot be fetched is skipped", brokenSecond, false, login(1, 0, "three"), 1, DetailIs::kExact,
       "Subject of an email contained three"},
      {"...and its subject is not seen", brokenSecond, false, login(1, 0, "alarm"), 0, DetailIs::kNone, ""},
      {"FAILCON above 3", five, false, login(7), 0, DetailIs::kNone, ""},
      {"implicit TLS", six, true, login(3, 5), 1, DetailIs::kExact, "Email count in mailbox exceeded '5'"},
  });
}

// --------------------------------------------------------------------------------------------- SMTP

TEST_F(ProtocolTest, Smtp) {
  // A hyphen after 250 says that more lines follow, and a space marks the last one, so the client
  // has to read both lines as one reply.
  const std::vector<DialogRule> base = {{"EHLO", "250-mail.test\r\n250 AUTH LOGIN PLAIN"}, {"QUIT", "221 Bye"}};
  // Puts the scenario's own rules ahead of the common ones. The list is taken by value, so adding
  // base changes nothing for the caller.
  auto with = [&](std::vector<DialogRule> extra) {
    extra.insert(extra.end(), base.begin(), base.end());
    return Dialog("220 mail.test ESMTP", extra);
  };
  const auto plain = with({});
  // After AUTH LOGIN the client sends user name and password as two separate base64 lines, each in
  // answer to a 334. The rules therefore match encoded text and not a command word.
  const auto auth = with({{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"Ym9i", "334 UGFzc3dvcmQ6"}, {"c2VjcmV0", "235 Authenticated"}});
  const auto refused = with({{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"Ym9i", "334 UGFzc3dvcmQ6"},
                             {"d3Jvbmc=", "535 Authentication credentials invalid"}});
  // This server refuses EHLO, so the run passes only if the client goes on with HELO.
  const auto heloOnly = Dialog("220 old.test", {{"EHLO", "502 Command not implemented"}, {"HELO", "250 old.test"}, {"QUIT", "221 Bye"}});
  // User name and password are set even without log-in, which leaves the decision to
  // USE_AUTHENTICATION alone.
  const auto account = [](bool authenticate, std::string password = "secret") {
    return [=](TestFields& f) {
      f.USE_AUTHENTICATION = authenticate;
      f.USERNAME = "bob";
      f.PASSWORD = password;
    };
  };
  RunAll(11, {
      {"without log-in", plain, false, account(false), 0, DetailIs::kNone, "", {"QUIT"}},
      {"AUTH LOGIN", auth, false, account(true), 0, DetailIs::kNone, "", {"AUTH LOGIN", "Ym9i", "c2VjcmV0"}},
      {"refused log-in", refused, false, account(true, "wrong"), 1, DetailIs::kFailure, "535 Authentication credentials invalid",
       {"d3Jvbmc="}},
      {"HELO when EHLO is refused", heloOnly, false, account(false), 0, DetailIs::kNone, ""},
      {"server refuses service", Dialog("554 No service", {}), false, account(false), 1, DetailIs::kFailure, "554"},
      {"unreachable", {}, false, account(false), 1, DetailIs::kFailure, "Connection refused"},
      {"implicit TLS with AUTH LOGIN", auth, true, account(true), 0, DetailIs::kNone, "", {"c2VjcmV0"}},
  });
}

// A user name without USE_AUTHENTICATION must not start a log-in.
TEST_F(ProtocolTest, SmtpSendsEhloWithTheHostNameAndNoAuthUnlessAsked) {
  ScriptServer server(Dialog("220 mail.test", {{"EHLO", "250 ok"}, {"QUIT", "221 Bye"}}));
  TestFields f = Fields(11, server.Port());
  f.USERNAME = "bob";
  Expect(Run(f), 0, DetailIs::kNone, "", "no AUTH");
  const auto lines = server.Received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
  // "EHLO " has 5 characters, so a longer line has a name after it. The name depends on the
  // machine and is therefore not compared.
  EXPECT_GT(lines[0].size(), 5u);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("AUTH"))));
}

// --------------------------------------------------------------------------------------------- NNTP

// A news server: greeting, then "stat" answered with statBefore until AUTHINFO succeeded, statAfter after.
ConnectionHandler News(std::string greeting, std::string statBefore, std::string statAfter,
                       std::string passReply = "281 Authentication accepted") {
  // The answer to stat depends on what came before it, so the dialogue is written out here instead
  // of as a table of rules. The authorised flag is local to the call, so each connection starts
  // without authorisation.
  return [=](ScriptConnection& c) {
    c.SendLine(greeting);
    bool authorised = false;
    std::string line;
    while (c.ReadLine(line)) {
      if (line.rfind("AUTHINFO USER", 0) == 0) {
        c.SendLine("381 Password required");
      } else if (line.rfind("AUTHINFO PASS", 0) == 0) {
        // Only a reply that starts with 281 unlocks the server; after a 481 stat keeps getting
        // statBefore.
        authorised = passReply.rfind("281", 0) == 0;
        c.SendLine(passReply);
      } else if (line == "stat") {
        c.SendLine(authorised ? statAfter : statBefore);
      } else if (line == "QUIT") {
        c.SendLine("205 bye");
        return;
      } else {
        c.SendLine("500 What?");
      }
    }
  };
}

// FAILCON 0 looks at the connection alone, so a refused password and a 502 greeting still pass.
// FAILCON 1 also sends stat and fails on a 480, while a 412 counts as an answer because the server
// did process the command.
TEST_F(ProtocolTest, Nntp) {
  const auto open = News("200 news.test ready", "412 No newsgroup selected", "412 No newsgroup selected");
  const auto locked = News("200 news.test ready", "480 Authentication required", "412 No newsgroup selected");
  const auto stubborn = News("201 news.test ready", "480 Authentication required", "480 Authentication required");
  // The reply after authorisation can stay empty here, since the 481 never lets the server reach
  // it.
  const auto badPass = News("200 ready", "480 Authentication required", "", "481 Authentication failed");
  const auto refused = News("502 You have no permission to talk", "", "");
  const auto busy = News("400 Service temporarily unavailable", "412 x", "412 x");
  const auto odd = News("500 Confused", "", "");
  const auto as = [](int failcon, std::string user = "") {
    return [=](TestFields& f) {
      f.FAILCON = failcon;
      f.USERNAME = user;
      f.PASSWORD = "pw";
    };
  };
  // A stat refused with 480 fails without a text of its own, so those rows expect code 1 with
  // "none." A refused password or greeting does leave a text under FAILCON 1.
  RunAll(14, {
      {"connect", open, false, as(0), 0, DetailIs::kNone, "", {"QUIT"}},
      {"stat answered", open, false, as(1), 0, DetailIs::kNone, "", {"stat"}},
      {"stat needs authorisation, no user", locked, false, as(1), 1, DetailIs::kNone, ""},
      {"stat after authorisation", locked, false, as(1, "bob"), 0, DetailIs::kNone, "",
       {"AUTHINFO USER bob", "AUTHINFO PASS pw"}},
      {"stat 480 even after authorisation", stubborn, false, as(1, "bob"), 1, DetailIs::kNone, ""},
      {"password refused, FAILCON 0", badPass, false, as(0, "bob"), 0, DetailIs::kNone, ""},
      {"password refused, FAILCON 1", badPass, false, as(1, "bob"), 1, DetailIs::kFailure, "481 Authentication failed"},
      {"greeting 502, FAILCON 0", refused, false, as(0), 0, DetailIs::kNone, ""},
      {"greeting 502, FAILCON 1", refused, false, as(1), 1, DetailIs::kFailure,
       "Connection explicitly refused by NNTP server."},
      {"greeting 400 is accepted", busy, false, as(0), 0, DetailIs::kNone, ""},
      {"other greeting, FAILCON 0", odd, false, as(0), 1, DetailIs::kFailure, "500 Confused"},
      {"other greeting, FAILCON 2", odd, false, as(2), 0, DetailIs::kFailure, "500 Confused"},
      {"unreachable, FAILCON 0", {}, false, as(0), 1, DetailIs::kFailure, "Connection refused"},
      {"implicit TLS", locked, true, as(1, "bob"), 0, DetailIs::kNone, "", {"AUTHINFO PASS pw"}},
  });
}

}  // namespace
}  // namespace orl::testing
