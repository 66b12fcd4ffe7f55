/*
 * Checks what holds for runs of different kinds: the overall deadline, kinds without a test, the
 * TLS files and certificates, and the retries of ping, along with the default ports and the user
 * agent. A test changes env_ first and then calls Run, which works with these settings. GoogleTest
 * makes a new fixture object for each test, so such changes do not reach the next one. Most ping
 * tests put a scripted ICMP source into env_.icmp and then read the calls it recorded; the last
 * one uses real ICMP.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/net/SslClientSetup.h"
#include "service/net/UserAgent.h"
#include "service/probes/IcmpEcho.h"
#include "service/probes/NetworkProbes.h"
#include "service/probes/ProbeRunner.h"
#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"

namespace orl::testing {
namespace {

using ::testing::HasSubstr;

// 0 means that a kind has no default port, and numbers outside the known kinds, such as -1, give 0
// as well. TLS moves the port for some kinds, as from 80 to 443 for kind 4, and leaves it alone
// for others, as 25 for kind 11.
TEST(DefaultPortForKind, Table) {
  struct Case {
    int kind;
    bool ssl;
    int port;
  } cases[] = {
      {3, false, 21},    {3, true, 993},   {4, false, 80},   {4, true, 443},  {6, false, 1326}, {6, true, 1326},
      {9, false, 110},   {9, true, 995},   {10, false, 1433}, {10, true, 1433}, {11, false, 25}, {11, true, 25},
      {13, false, 23},   {13, true, 992},  {14, false, 0},   {14, true, 0},   {0, false, 0},    {8, false, 0},
      {12, true, 0},     {18, false, 0},   {20, false, 0},   {-1, false, 0},  {21, true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultPortForKind(c.kind, c.ssl), c.port) << c.kind << "/" << c.ssl;
}

TEST(OsProductName, PrettyNameOfTheSystem) {
  std::ifstream in("/etc/os-release");
  std::string line, pretty;
  while (std::getline(in, line)) {
    // The prefix with its opening quote is 13 characters long, and the closing quote is one more.
    // A value of one character makes a line of 15, and 15 - 14 leaves exactly that character.
    if (line.rfind("PRETTY_NAME=\"", 0) == 0) pretty = line.substr(13, line.size() - 14);
  }
  if (pretty.empty()) GTEST_SKIP() << "no quoted PRETTY_NAME in /etc/os-release";
  EXPECT_EQ(OsProductName(), pretty);
  EXPECT_EQ(HttpUserAgent(), "Mozilla/4.0 (compatible; MSIE 5.0; " + pretty + ")");
}

class RunnerTest : public ProbeFixture {};

// Peers that keep a run busy without end: every kind's run fails at the overall deadline, even where
// its FAILCON would count a failed connection as a pass.
TEST_F(RunnerTest, RunThatOutlastsTheDeadlineFails) {
  // A greeting of continuation lines that never ends, one line every 20 ms (each read is quick).
  ScriptServer endless([](ScriptConnection& c) {
    // The hyphen after 220 announces a further line, so the client cannot take the greeting as
    // complete. The 60 seconds end the handler if the client never goes away.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && c.TrySend("220-still greeting\r\n"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  env_.runDeadlineMs = 1500;
  struct Case {
    int kind;
    int failcon;
  } cases[] = {{3, 0}, {3, 2}, {11, 0}};
  for (const auto& c : cases) {
    TestFields f = Fields(c.kind, endless.Port(), c.failcon);
    f.USERNAME = "bob";
    const auto start = std::chrono::steady_clock::now();
    Expect(Run(f), 1, DetailIs::kExact, "The test did not finish within 1500 ms.",
           "kind " + std::to_string(c.kind) + ", FAILCON " + std::to_string(c.failcon));
    // The server goes on for up to 60 seconds, so a run that waits for it instead of keeping its
    // own deadline fails this check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "kind " << c.kind;
  }
}

TEST_F(RunnerTest, KindsWithoutATestFailWithNone) {
  for (int kind : {1, 2, 7, 21, 99, -5}) {
    TestFields f = Fields(kind);
    // A leftover text from an earlier run must be replaced; a run that left the field untouched
    // would show it here.
    f.LAST_ERROR = "old text";
    Expect(Run(f), 1, DetailIs::kNone, "", "kind " + std::to_string(kind));
  }
}

TEST_F(RunnerTest, ServiceKindWithoutServiceManagerFailsWithText) {
  Expect(Run(Fields(5)), 1, DetailIs::kExact, "No service manager is available.", "kind 5");
}

TEST_F(RunnerTest, PassingTestWithoutTextEndsAsNone) {
  // The handler returns at once, because a plain TCP test needs no more than the connection.
  ScriptServer server([](ScriptConnection&) {});
  TestFields f = Fields(12, server.Port());
  f.LAST_ERROR = "old text";
  Expect(Run(f), 0, DetailIs::kNone, "", "tcp");
}

// TLS material that is missing or does not open fails the tests that need it, with the library's
// text, and leaves the others alone.
TEST_F(RunnerTest, BrokenTlsFilesFailOnlyTlsTests) {
  ScriptServer plain([](ScriptConnection&) {});
  ScriptServer secure([](ScriptConnection&) {}, ServerTls());
  TempProgramFolder empty(false, false);

  struct Case {
    std::string name;
    std::string folder;
    std::string pass;
    std::string text;  // part of the library's text
  } cases[] = {
      {"missing files", empty.Path(), kDefaultSslKeyPassPhrase, "IndyClientCrt.pem"},
      {"wrong pass phrase", Folder(), "nope", "IndyClientKey.pem"},
  };
  // Folder and pass phrase stay in force for all three runs of a row. The plain TCP run at the end
  // therefore passes with the same broken files, which shows that they are not needed without TLS.
  for (const auto& c : cases) {
    env_.programFolder = c.folder;
    env_.sslKeyPassPhrase = c.pass;
    TestFields tls = Fields(12, secure.Port());
    tls.USE_SSL = true;
    Expect(Run(tls), 1, DetailIs::kFailure, c.text, c.name + ", TCP with TLS");
    // USE_SSL is not set here: the https scheme alone asks for TLS, and PORT leads to the server
    // because the URL names no port.
    TestFields https = Fields(4, secure.Port());
    https.ADDRESS = "https://127.0.0.1/";
    Expect(Run(https), 1, DetailIs::kFailure, c.text, c.name + ", https URL");
    Expect(Run(Fields(12, plain.Port())), 0, DetailIs::kNone, "", c.name + ", TCP without TLS");
  }
}

// The server's certificate is not checked: a self-signed, expired one does not fail a test.
TEST_F(RunnerTest, UntrustedServerCertificateDoesNotFail) {
  ScriptServer tcp([](ScriptConnection& c) { c.Stall(200); }, ServerTls(true));
  TestFields f = Fields(12, tcp.Port());
  f.USE_SSL = true;
  Expect(Run(f), 0, DetailIs::kNone, "", "TCP with TLS");
  ScriptServer web(HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 200 OK", "hi"); }),
                   ServerTls(true));
  TestFields https = Fields(4);
  https.ADDRESS = "https://localhost:" + std::to_string(web.Port()) + "/";
  Expect(Run(https), 0, DetailIs::kNone, "", "https");
}

// The client presents its certificate when the server asks for one.
TEST_F(RunnerTest, ClientCertificateIsPresented) {
  // VERIFY_STRICT makes the server break off the handshake unless the client shows a certificate
  // that the given CA file vouches for. A run that ends with code 0 therefore proves that the
  // certificate was sent.
  Poco::Net::Context::Ptr server =
      new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, Folder() + "server.key", Folder() + "server.crt",
                             Folder() + "MorvantCACrt.pem", Poco::Net::Context::VERIFY_STRICT);
  ScriptServer web(HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 200 OK", "hi"); }), server);
  TestFields https = Fields(4);
  https.ADDRESS = "https://127.0.0.1:" + std::to_string(web.Port()) + "/";
  Expect(Run(https), 0, DetailIs::kNone, "", "server demands a client certificate");
}

TEST_F(RunnerTest, SslClientContextLoadsTheFilesAndNamesWhatFailed) {
  EXPECT_NO_THROW(MakeSslClientContext(Folder(), kDefaultSslKeyPassPhrase));
  try {
    MakeSslClientContext(Folder(), "wrong");
    FAIL() << "a wrong pass phrase must not open the key";
  } catch (const SslSetupError& e) {
    // With a wrong pass phrase the certificate can still be read and the private key cannot, so
    // the message must name the key file.
    EXPECT_THAT(e.what(), HasSubstr("IndyClientKey.pem"));
    EXPECT_THAT(e.what(), HasSubstr("error:"));  // OpenSSL's own text
  }
}

#ifdef ORL_SOURCE_DIR
// The files the staging step writes open with the built-in pass phrase.
TEST_F(RunnerTest, StagedTlsFilesOpenWithTheDefaultPassPhrase) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  TempProgramFolder staged(false, false);
  // The pass phrase reaches the script through its environment. The single quotes keep the shell
  // from changing it, so it must not contain a single quote itself.
  const std::string command = std::string("ORL_KEY_PASS='") + kDefaultSslKeyPassPhrase + "' bash " ORL_SOURCE_DIR
                              "/scripts/make_client_certs.sh " + staged.Path() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NO_THROW(MakeSslClientContext(staged.Path(), kDefaultSslKeyPassPhrase));
  EXPECT_THROW(MakeSslClientContext(staged.Path(), "wrong"), SslSetupError);
  // A second run keeps what is there.
  const auto before = std::filesystem::last_write_time(staged.Path() + kClientKeyFile);
  ASSERT_EQ(std::system(command.c_str()), 0);
  // An unchanged write time shows that the second run did not write the key file again.
  EXPECT_EQ(std::filesystem::last_write_time(staged.Path() + kClientKeyFile), before);
}
#endif

// A scripted ICMP source: answers each Echo with the next entry (a reply, or an error text to throw).
class FakeIcmp : public IcmpEcho {
 public:
  using Entry = std::variant<IcmpReply, std::string>;
  explicit FakeIcmp(std::vector<Entry> script) : script_(std::move(script)) {}
  IcmpReply Echo(const std::string& address, std::uint16_t sequence, const std::string& payload,
                 int timeoutMs) override {
    // Recorded before the answer is chosen, so a try that ends in an exception counts too. The
    // tests rely on this for the number of tries.
    calls.push_back({address, sequence, payload, timeoutMs});
    // Once the script is used up, further calls get a default reply. Too many tries then show up
    // in calls and do not read past the end of the script.
    const Entry e = next_ < script_.size() ? script_[next_++] : Entry(IcmpReply{});
    if (const auto* text = std::get_if<std::string>(&e)) throw std::runtime_error(*text);
    return std::get<IcmpReply>(e);
  }
  struct Call {
    std::string address;
    std::uint16_t sequence;
    std::string payload;
    int timeoutMs;
  };
  std::vector<Call> calls;

 private:
  std::vector<Entry> script_;
  // Index of the next entry; it stops at script_.size().
  std::size_t next_ = 0;
};

// The default size is not zero because an echo reply without bytes is treated as a time-out.
IcmpReply Reply(int type, std::size_t bytes = 12) {
  return {IcmpReply::Status::kReply, type, bytes};
}
// Both constants carry type 0, the type of an echo reply, so the probe has to look at the status
// before the type.
const IcmpReply kTimeout{IcmpReply::Status::kTimeout, 0, 0};
const IcmpReply kBroken{IcmpReply::Status::kError, 0, 0};

TEST_F(RunnerTest, PingClassifiesEachReply) {
  struct Case {
    std::string name;
    IcmpReply reply;
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"echo reply", Reply(0), 0, DetailIs::kNone, ""},
      {"echo reply without bytes", Reply(0, 0), 1, DetailIs::kExact, "Ping timeout."},
      {"time-out", kTimeout, 1, DetailIs::kExact, "Ping timeout."},
      {"error reply", kBroken, 1, DetailIs::kExact, "Ping error."},
      {"unreachable", Reply(3), 1, DetailIs::kExact, "The address specified is not available."},
      {"ttl exceeded", Reply(11), 1, DetailIs::kExact, "Time-To-Live exceeded for an ICMP response."},
      {"other type", Reply(5), 1, DetailIs::kFailure, "type 5"},
  };
  for (const auto& c : cases) {
    // A failed ping is tried three times, so the same reply is scripted three times. A pass stops
    // after the first, hence 1 or 3 calls below.
    FakeIcmp icmp({c.reply, c.reply, c.reply});
    // env_ holds only the address of this local object, so each pass has to set it again before
    // its run.
    env_.icmp = &icmp;
    Expect(Run(Fields(8)), c.code, c.how, c.text, c.name);
    EXPECT_EQ(icmp.calls.size(), c.code == 0 ? 1u : 3u) << c.name;
  }
}

// A later success gives code 0 but does not clear the text. With unreachable, time-out and reply
// in turn, the detail is "Ping timeout." from the second try, not the text of the first.
TEST_F(RunnerTest, PingTriesThreeTimesAndKeepsTheLastFailure) {
  struct Case {
    std::string name;
    std::vector<FakeIcmp::Entry> script;
    int code;
    std::size_t tries;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"timeout then reply", {kTimeout, Reply(0)}, 0, 2, DetailIs::kExact, "Ping timeout."},
      {"two failures then reply", {Reply(3), kTimeout, Reply(0)}, 0, 3, DetailIs::kExact, "Ping timeout."},
      {"three failures", {kTimeout, kTimeout, Reply(11)}, 1, 3, DetailIs::kExact,
       "Time-To-Live exceeded for an ICMP response."},
      {"unresolvable name", {std::string("Cannot resolve nowhere"), std::string("x"), std::string("Cannot resolve y")},
       1, 3, DetailIs::kFailure, "Cannot resolve y"},
  };
  for (const auto& c : cases) {
    FakeIcmp icmp(c.script);
    env_.icmp = &icmp;
    TestFields f = Fields(8);
    f.PING_TIMEOUT = 1234;
    // 0x12345 does not fit into 16 bits; its lower half, 0x2345, is used for every try of the run.
    Expect(Run(f, 0x12345), c.code, c.how, c.text, c.name);
    ASSERT_EQ(icmp.calls.size(), c.tries) << c.name;
    for (const auto& call : icmp.calls) {
      EXPECT_EQ(call.address, "127.0.0.1");
      EXPECT_EQ(call.payload, "test");
      EXPECT_EQ(call.timeoutMs, 1234);
      EXPECT_EQ(call.sequence, 0x2345) << "the lower 16 bits of the sequence number";
    }
  }
}

// The lower 16 bits of 0x10000 are zero, which counts as having no number, so the probe must
// choose one other than 0.
TEST_F(RunnerTest, PingWithoutSequenceNumberUsesOneOfItsOwn) {
  FakeIcmp icmp({Reply(0)});
  env_.icmp = &icmp;
  Expect(Run(Fields(8), 0x10000), 0, DetailIs::kNone, "", "sequence with zero lower bits");
  ASSERT_EQ(icmp.calls.size(), 1u);
  EXPECT_NE(icmp.calls[0].sequence, 0);
}

// Real ICMP to the loopback address (needs root or a permitted ping group).
TEST_F(RunnerTest, PingOfLoopbackAnswers) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP needs root";
  TestFields f = Fields(8);
  f.PING_TIMEOUT = 2000;
  Expect(Run(f, 4242), 0, DetailIs::kNone, "", "ping 127.0.0.1");
  f.ADDRESS = "localhost";
  // No sequence number is passed here, so it defaults to 0, and the host name has to be resolved
  // first.
  Expect(Run(f), 0, DetailIs::kNone, "", "ping localhost");
}

}  // namespace
}  // namespace orl::testing
