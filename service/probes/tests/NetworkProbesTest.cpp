/*
 * Runs the TCP, telnet, UDP and DNS probe kinds against small scripted servers on the loopback and
 * checks the result code and stored detail. Most tests are tables: a case picks a port and fields,
 * Run performs the probe and Expect compares the outcome. Server handlers run beside the test
 * thread, so what they record is shared under a mutex or handed over through a promise. Those
 * variables are declared before the server that uses them, so that they outlive it. Two tests
 * drive TelnetClient directly, and its Connected() has to be polled because that is where arriving
 * data is handled.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "service/probes/TelnetClient.h"

#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"

namespace orl::testing {
namespace {

class NetworkTest : public ProbeFixture {};

// Five kinds share one connect routine's behaviour, so the same five cases run for each of them,
// 25 runs in all.
TEST_F(NetworkTest, TcpConnectKinds) {
  ScriptServer plain([](ScriptConnection&) {});
  // The stall keeps the connection open for a moment after the handshake, so the client does not
  // meet an early close.
  ScriptServer secure([](ScriptConnection& c) { c.Stall(200); }, ServerTls());
  ScriptServer notTls([](ScriptConnection& c) { c.SendLine("220 plain text, not TLS"); });
  // Nothing listens on this port, so the connect is refused at once instead of waiting for the
  // time-out.
  const int closed = ClosedTcpPort();
  struct Case {
    std::string name;
    int port;
    bool ssl;
    int failcon;
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"open port", plain.Port(), false, 0, 0, DetailIs::kNone, ""},
      {"closed port", closed, false, 0, 1, DetailIs::kFailure, "Connection refused"},
      {"FAILCON is not looked at", closed, false, 5, 1, DetailIs::kFailure, "Connection refused"},
      {"TLS handshake", secure.Port(), true, 0, 0, DetailIs::kNone, ""},
      {"TLS to a plain server", notTls.Port(), true, 0, 1, DetailIs::kFailure, ""},
  };
  // The last case has an empty text, which is found in any detail: it asks for code 1 and a detail
  // without markup, and leaves the TLS library's wording open.
  for (int kind : {6, 10, 12, 17, 20}) {
    for (const auto& c : cases) {
      TestFields f = Fields(kind, c.port, c.failcon);
      f.USE_SSL = c.ssl;
      Expect(Run(f), c.code, c.how, c.text, "kind " + std::to_string(kind) + ": " + c.name);
    }
  }
  // This covers the open-port runs of all five kinds, since they use the same server.
  EXPECT_TRUE(plain.Received().empty()) << "a TCP connect sends nothing";
}

// The probe passes once the connection stands. It neither logs in nor waits for a particular
// banner.
TEST_F(NetworkTest, Telnet) {
  // A server that asks for echo and terminal type before its banner, then waits.
  ScriptServer negotiating([](ScriptConnection& c) {
    // The same two option requests are used in the client test below, here followed by text in one
    // send.
    c.Send(std::string("\xFF\xFB\x01\xFF\xFD\x18", 6) + "login: ");
    c.Stall(300);
  });
  ScriptServer secure([](ScriptConnection& c) { c.Stall(300); }, ServerTls());
  struct Case {
    std::string name;
    int port;
    bool ssl;
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"negotiating server", negotiating.Port(), false, 0, DetailIs::kNone, ""},
      {"TLS", secure.Port(), true, 0, DetailIs::kNone, ""},
      {"refused", ClosedTcpPort(), false, 1, DetailIs::kFailure, "Connection refused"},
  };
  for (const auto& c : cases) {
    TestFields f = Fields(13, c.port);
    f.USE_SSL = c.ssl;
    Expect(Run(f), c.code, c.how, c.text, c.name);
  }
}

// The client refuses every option and notices when the server hangs up.
TEST(TelnetClient, RefusesOptionsAndNoticesHangUp) {
  // The promise keeps its value, so it does not matter whether the handler answers before or after
  // get_future is called.
  std::promise<std::string> answer;
  ScriptServer server([&](ScriptConnection& c) {
    c.Send(std::string("\xFF\xFB\x01\xFF\xFD\x18", 6));  // WILL ECHO, DO TERMINAL-TYPE
    answer.set_value(c.ReadBytes(6));
    c.Close();
  });
  TelnetClient client;
  client.Connect("127.0.0.1", server.Port(), nullptr, 2000);
  auto future = answer.get_future();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The client replies to options inside Connected(), so without these calls the handler would
  // wait in ReadBytes for its 6 bytes. Each turn waits up to 10 ms, and the deadline ends the loop
  // if no answer comes.
  while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    client.Connected();  // answers what has arrived
  }
  // get() would block for good on a promise never set, so the test stops here when the answer is
  // missing.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::string("\xFF\xFE\x01\xFF\xFC\x18", 6));  // DONT ECHO, WONT TERMINAL-TYPE
  // The close takes a moment to arrive, so the state is polled until the same 3-second deadline.
  // Starting from true makes a passed deadline count as a failure.
  bool connected = true;
  while (connected && std::chrono::steady_clock::now() < deadline) {
    connected = client.Connected();
    if (connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(connected);
}

// A sub-negotiation that never ends is not kept whole: the client's buffer stays small.
TEST(TelnetClient, UnterminatedSubnegotiationIsNotBufferedWithoutBound) {
  std::promise<void> sent;
  ScriptServer server([&](ScriptConnection& c) {
    c.Send(std::string("\xFF\xFA\x18", 3));  // IAC SB TERMINAL-TYPE, and no IAC SE ever
    // 256 * 4096 is 1,048,576 bytes, 64 times the limit checked at the end. They are sent in
    // pieces while the client reads, so its buffer can be measured as the data comes in.
    for (int i = 0; i < 256; ++i) c.Send(std::string(4096, 'z'));
    sent.set_value();
    // The connection must stay open after the last send, because the client is expected to be
    // connected on every poll.
    c.Stall(3000);
  });
  TelnetClient client;
  client.Connect("127.0.0.1", server.Port(), nullptr, 2000);
  auto done = sent.get_future();
  std::size_t most = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Taken before Connected() so that the last turn still reads once after the server has
    // finished sending.
    finished = done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    EXPECT_TRUE(client.Connected());
    // The peak is what counts: a buffer that grew and was emptied later would look small at the
    // end.
    most = std::max(most, client.Buffered());
    if (finished) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.Connected();  // what is left after the last send
  most = std::max(most, client.Buffered());
  EXPECT_TRUE(finished);
  EXPECT_LE(most, 16384u) << "a megabyte of sub-negotiation must not be kept";
}

// Any datagram counts as a reply, even an empty one. Silence and an unreachable port fail with
// different details.
TEST_F(NetworkTest, UdpProbeKinds) {
  std::string seen;
  std::mutex mu;
  UdpScriptServer echo([&](const std::string& d) -> std::vector<std::string> {
    std::lock_guard g(mu);
    seen = d;
    return {"anything"};
  });
  // An empty list sends nothing back, while the list with one empty string below sends a datagram
  // of no bytes.
  UdpScriptServer silent([](const std::string&) -> std::vector<std::string> { return {}; });
  UdpScriptServer empty([](const std::string&) -> std::vector<std::string> { return {""}; });
  struct Case {
    std::string name;
    int port;
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"reply", echo.Port(), 0, DetailIs::kNone, ""},
      {"empty reply", empty.Port(), 0, DetailIs::kNone, ""},
      {"port unreachable", ClosedUdpPort(), 1, DetailIs::kFailure, "Connection refused"},
      {"no reply", silent.Port(), 1, DetailIs::kFailure, "No reply within 300 ms."},
  };
  for (int kind : {15, 19}) {
    for (const auto& c : cases) {
      TestFields f = Fields(kind, c.port);
      f.USE_SSL = true;  // not looked at
      f.FAILCON = 3;     // not looked at
      Expect(Run(f), c.code, c.how, c.text, "kind " + std::to_string(kind) + ": " + c.name);
    }
  }
  std::lock_guard g(mu);
  // seen holds the latest datagram, here the one from the last kind in the loop.
  EXPECT_EQ(seen, "yar");
}

// A DNS server that answers every query by the rule given.
enum class DnsAnswer { kAddress, kNxDomain, kServFail, kShort, kEmpty, kMalformed, kWrongIdThenAddress, kSilent };

std::vector<std::string> AnswerDns(const std::string& q, DnsAnswer how) {
  // A query shorter than the 12-byte DNS header cannot be turned into a reply, and the writes to
  // fixed positions below need those bytes.
  if (q.size() < 12) return {};
  switch (how) {
    case DnsAnswer::kSilent: return {};
    case DnsAnswer::kShort: return {q.substr(0, 7)};
    case DnsAnswer::kEmpty: return {""};
    default: break;
  }
  // Starting from a copy of the query keeps its id and question, which a client uses to recognise
  // its answer.
  std::string r = q;
  r[2] = static_cast<char>(0x80 | (q[2] & 0x01));  // QR, RD copied
  r[3] = static_cast<char>(0x80);                   // RA, response code 0
  // The low four bits hold the response code: 3 is NXDOMAIN and 2 is SERVFAIL. Both still go on to
  // get an answer record below, so the code alone marks them as errors.
  if (how == DnsAnswer::kNxDomain) r[3] = static_cast<char>(0x83);
  if (how == DnsAnswer::kServFail) r[3] = static_cast<char>(0x82);
  if (how == DnsAnswer::kMalformed) {
    r[7] = 1;  // one answer announced, none follows
    return {r};
  }
  r[7] = 1;
  // The record refers back to the name in the question, right after the header, and carries
  // 127.0.0.1. The length is given because the text contains zero bytes, at which a plain literal
  // would end.
  r += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01", 16);
  if (how == DnsAnswer::kWrongIdThenAddress) {
    std::string stray = r;
    // XOR with a value other than zero changes the byte whatever it was, so the stray reply never
    // has the query's id. It is sent first, and the client has to pass over it to reach the real
    // answer.
    stray[0] = static_cast<char>(stray[0] ^ 0x5A);
    return {stray, r};
  }
  return {r};
}

// With FAILCON 0 the replies tried here pass, even NXDOMAIN, a short or a malformed one; with
// FAILCON 1 the name must resolve. Silence fails even with FAILCON 0, because then there is no
// reply to accept.
TEST_F(NetworkTest, DnsResolve) {
  struct Case {
    std::string name;
    DnsAnswer answer;
    int failcon;
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"name found", DnsAnswer::kAddress, 1, 0, DetailIs::kNone, ""},
      {"name not found, FAILCON 0", DnsAnswer::kNxDomain, 0, 0, DetailIs::kNone, ""},
      {"name not found, FAILCON 1", DnsAnswer::kNxDomain, 1, 1, DetailIs::kFailure, "NXDOMAIN"},
      {"server failure, FAILCON 1", DnsAnswer::kServFail, 1, 1, DetailIs::kFailure, "SERVFAIL"},
      {"short reply, FAILCON 0", DnsAnswer::kShort, 0, 0, DetailIs::kNone, ""},
      {"short reply, FAILCON 1", DnsAnswer::kShort, 1, 1, DetailIs::kFailure, "shorter than a DNS header"},
      {"empty reply, FAILCON 1", DnsAnswer::kEmpty, 1, 1, DetailIs::kFailure, "no answer data"},
      {"malformed reply, FAILCON 0", DnsAnswer::kMalformed, 0, 0, DetailIs::kNone, ""},
      {"malformed reply, FAILCON 1", DnsAnswer::kMalformed, 1, 1, DetailIs::kFailure, "Malformed DNS reply"},
      {"no reply, FAILCON 0", DnsAnswer::kSilent, 0, 1, DetailIs::kFailure, "No reply within 300 ms."},
      {"answer with a foreign id is skipped", DnsAnswer::kWrongIdThenAddress, 1, 0, DetailIs::kNone, ""},
  };
  for (const auto& c : cases) {
    std::string query;
    std::mutex mu;
    UdpScriptServer server([&](const std::string& q) {
      {
        std::lock_guard g(mu);
        query = q;
      }
      return AnswerDns(q, c.answer);
    });
    // This kind takes its port from env_, so it has to be set before Run. The server is new for
    // each case and so is its port.
    env_.dnsPort = server.Port();
    TestFields f = Fields(18, 53 /* not used: the DNS port is */, c.failcon);
    f.SERVICE_NAME = "host.example.test";
    Expect(Run(f), c.code, c.how, c.text, c.name);
    std::lock_guard g(mu);
    // The checks below index into the query, so a missing or short one must stop the test here.
    ASSERT_GE(query.size(), 12u) << c.name;
    EXPECT_EQ(query[2] & 0x01, 1) << "recursion desired";
    // A question ends with two bytes of type and two of class, so the third byte from the end is
    // the low byte of the type.
    EXPECT_EQ(static_cast<unsigned char>(query[query.size() - 3]), 255) << "query type ANY";
    // Names are sent as labels with a length byte in front: 4 for host, 7 for example, 4 for test.
    // The literal is split after \x07 because the e of example would otherwise be read as another
    // hex digit.
    EXPECT_NE(query.find("\x04host\x07" "example\x04test"), std::string::npos);
  }
}

// Kind 16 asks a real DNS question and passes on any DNS reply.
TEST_F(NetworkTest, DnsServerKind) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> answer;  // empty: port unreachable
    int code;
    DetailIs how;
    std::string text;
  } cases[] = {
      {"answer", [](const std::string& q) { return AnswerDns(q, DnsAnswer::kAddress); }, 0, DetailIs::kNone, ""},
      {"error reply is a reply", [](const std::string& q) { return AnswerDns(q, DnsAnswer::kServFail); }, 0,
       DetailIs::kNone, ""},
      {"stray reply, then the answer", [](const std::string& q) { return AnswerDns(q, DnsAnswer::kWrongIdThenAddress); },
       0, DetailIs::kNone, ""},
      {"not a DNS reply", [](const std::string&) { return std::vector<std::string>{"yar"}; }, 1, DetailIs::kFailure,
       "not with a DNS reply"},
      {"reply with the id that does not read as DNS", [](const std::string& q) { return AnswerDns(q, DnsAnswer::kMalformed); },
       1, DetailIs::kFailure, "not with a DNS reply"},
      {"no reply", [](const std::string&) { return std::vector<std::string>{}; }, 1, DetailIs::kFailure,
       "No reply within 300 ms."},
      {"port unreachable", {}, 1, DetailIs::kFailure, "Connection refused"},
  };
  for (const auto& c : cases) {
    std::string query;
    std::mutex mu;
    std::unique_ptr<UdpScriptServer> server;
    // A case without an answer function starts no server, and the probe is then sent to a closed
    // port.
    if (c.answer)
      server = std::make_unique<UdpScriptServer>([&](const std::string& q) {
        {
          std::lock_guard g(mu);
          query = q;
        }
        return c.answer(q);
      });
    // Kind 16 takes its port from the test's own fields, not from env_.dnsPort.
    TestFields f = Fields(16, server ? server->Port() : ClosedUdpPort());
    Expect(Run(f), c.code, c.how, c.text, c.name);
    // Without a server no query was recorded, so there is nothing to look at.
    if (!server) continue;
    std::lock_guard g(mu);
    // Header, the root name, type NS, class IN: one question.
    ASSERT_EQ(query.size(), 17u) << c.name;
    // The 17 bytes are 12 of header, 1 for the root name and 2 each for type and class. Bytes 4 to
    // 11 are the four counts: one question, and zero for the rest.
    EXPECT_EQ(query.substr(4, 8), std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)) << c.name;
    EXPECT_EQ(query.substr(12), std::string("\x00\x00\x02\x00\x01", 5)) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(query[2]) & 0x80, 0) << "a query, not a reply";
    EXPECT_EQ(query[2] & 0x01, 0) << "no recursion desired: " << c.name;
  }
}

// FAILCON 0 accepts bad replies but not a failed exchange, so a refused port gives code 1 under
// both settings.
TEST_F(NetworkTest, DnsResolveUnreachableServerFailsWhateverFailcon) {
  env_.dnsPort = ClosedUdpPort();
  for (int failcon : {0, 1}) {
    TestFields f = Fields(18, 0, failcon);
    f.SERVICE_NAME = "host.example.test";
    Expect(Run(f), 1, DetailIs::kFailure, "Connection refused", "FAILCON " + std::to_string(failcon));
  }
}

}  // namespace
}  // namespace orl::testing
