/*
 * Checks ICMP echo at two levels: first the building and matching of packets on byte strings made
 * here, then real echoes through SystemIcmpEcho on the loopback. The helpers nest, with EchoReply
 * and ErrorQuoting building on Icmp, and Ip wrapping the result the way a raw socket delivers it.
 * The tests that open raw sockets skip themselves without root. The ping socket test moves a
 * thread into its own network namespace, so it depends on no system setting for ping sockets.
 */
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/probes/IcmpPacket.h"
#include "service/probes/SystemIcmpEcho.h"

namespace orl {
namespace {

using Bytes = std::string;

const unsigned char* U(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// An IPv4 header (no options) carrying an ICMP message.
Bytes Ip(const Bytes& icmp) {
  // 0x45 means version 4 and a header of 5 words, 20 bytes; byte 9 is the protocol, 1 for ICMP.
  // The other fields, total length and header checksum among them, stay zero, so the matcher must
  // not depend on them.
  Bytes h(20, '\0');
  h[0] = 0x45;
  h[9] = 1;
  return h + icmp;
}

// An ICMP message of the type with the rest of its header and body.
Bytes Icmp(int type, const Bytes& rest) {
  // rest begins at byte 4 of the message, after type, code and checksum.
  Bytes m(4, '\0');
  m[0] = static_cast<char>(type);
  m += rest;
  // The sum has to be taken while the checksum field is still zero, and is then stored high byte
  // first.
  const auto sum = InternetChecksum(U(m), m.size());
  m[2] = static_cast<char>(sum >> 8);
  m[3] = static_cast<char>(sum & 0xFF);
  return m;
}

Bytes EchoReply(std::uint16_t id, std::uint16_t seq, const Bytes& payload) {
  Bytes request = BuildEchoRequest(id, seq, payload);
  // Dropping the first 4 bytes removes the request's type, code and checksum and keeps id,
  // sequence and payload. Icmp then adds type 0 and a new checksum.
  return Icmp(0, request.substr(4));
}

// An error message quoting our request (IP header + first 8 bytes).
Bytes ErrorQuoting(int type, std::uint16_t id, std::uint16_t seq) {
  // The 4 zero bytes fill the rest of the error's own header. The 8 quoted bytes are the request's
  // ICMP header, which holds the id and sequence needed for matching.
  return Icmp(type, Bytes(4, '\0') + Ip(BuildEchoRequest(id, seq, "test").substr(0, 8)));
}

TEST(IcmpPacket, EchoRequestLayoutAndChecksum) {
  const Bytes r = BuildEchoRequest(0x1234, 0xBEEF, "test");
  // 8 header bytes plus the 4 of "test". Id and sequence are in network order: 0x1234 puts 0x12 at
  // byte 4, and 0xBEEF puts 0xEF at byte 7.
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(static_cast<unsigned char>(r[0]), 8);
  EXPECT_EQ(static_cast<unsigned char>(r[4]), 0x12);
  EXPECT_EQ(static_cast<unsigned char>(r[7]), 0xEF);
  EXPECT_EQ(r.substr(8), "test");
  EXPECT_EQ(InternetChecksum(U(r), r.size()), 0) << "a message with its checksum sums to zero";
}

// A packet that is not ours gives no value, so that a caller can go on waiting. One that is ours
// but damaged gives kError.
TEST(IcmpPacket, RawPacketsAreMatchedToTheRequest) {
  const std::uint16_t id = 77, seq = 5;
  Bytes badSum = Ip(EchoReply(id, seq, "test"));
  // Past the 20-byte IP header, byte 9 is the second payload byte. Id and sequence stay intact, so
  // the packet is still recognised as ours while its checksum no longer fits.
  badSum[20 + 9] ^= 0x01;
  struct Case {
    std::string name;
    Bytes packet;
    bool ours;
    IcmpReply::Status status;
    int type;
  } cases[] = {
      {"echo reply", Ip(EchoReply(id, seq, "test")), true, IcmpReply::Status::kReply, 0},
      {"reply to another id", Ip(EchoReply(id + 1, seq, "test")), false, {}, 0},
      {"reply to another sequence", Ip(EchoReply(id, seq + 1, "test")), false, {}, 0},
      {"our own request on the loopback", Ip(BuildEchoRequest(id, seq, "test")), false, {}, 0},
      {"bad checksum", badSum, true, IcmpReply::Status::kError, 0},
      {"unreachable quoting us", Ip(ErrorQuoting(3, id, seq)), true, IcmpReply::Status::kReply, 3},
      {"time exceeded quoting us", Ip(ErrorQuoting(11, id, seq)), true, IcmpReply::Status::kReply, 11},
      {"redirect quoting us", Ip(ErrorQuoting(5, id, seq)), true, IcmpReply::Status::kReply, 5},
      {"unreachable quoting another", Ip(ErrorQuoting(3, id, seq + 1)), false, {}, 0},
      {"truncated", Ip(EchoReply(id, seq, "test")).substr(0, 24), false, {}, 0},
      {"not IPv4", "\x60" + Ip(EchoReply(id, seq, "test")).substr(1), false, {}, 0},
  };
  for (const auto& c : cases) {
    const auto got = MatchRawIcmpPacket(U(c.packet), c.packet.size(), id, seq);
    ASSERT_EQ(got.has_value(), c.ours) << c.name;
    // For packets that are not ours the status and type columns are fillers and must not be read.
    if (!got) continue;
    EXPECT_EQ(got->status, c.status) << c.name;
    if (c.status == IcmpReply::Status::kReply) {
      EXPECT_EQ(got->icmpType, c.type) << c.name;
      EXPECT_GT(got->bytes, 0u) << c.name;
    }
  }
}

// Ping socket messages come without an IP header, and the matcher is given no id, so the 999 in
// the reply plays no part. A length of 7 is below the 8-byte ICMP header and must not match.
TEST(IcmpPacket, PingSocketMessagesMatchBySequence) {
  const Bytes reply = EchoReply(999, 9, "test");
  const auto got = MatchPingSocketMessage(U(reply), reply.size(), 9);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->icmpType, 0);
  EXPECT_EQ(got->bytes, 12u);
  EXPECT_FALSE(MatchPingSocketMessage(U(reply), reply.size(), 10));
  EXPECT_FALSE(MatchPingSocketMessage(U(reply), 7, 9));
}

bool PingSocketAllowed() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(SystemIcmpEcho, RawSocketReachesLoopback) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP needs root";
  SystemIcmpEcho icmp(SystemIcmpEcho::Mode::kRawSocket);
  const IcmpReply r = icmp.Echo("127.0.0.1", 321, "test", 2000);
  EXPECT_EQ(r.status, IcmpReply::Status::kReply);
  EXPECT_EQ(r.icmpType, 0);
  EXPECT_EQ(r.bytes, 12u);
}

// Runs body on a thread of its own inside a new network namespace whose loopback is up and whose
// ping sockets are open to every group. False when the system does not allow that (not root).
bool InOwnNetworkNamespace(const std::function<void()>& body) {
  // Stays false until the namespace is fully set up, so false tells the caller that body never
  // ran. The join below makes reading it afterwards free of races.
  bool ready = false;
  std::thread t([&] {
    // unshare changes the calling thread alone, which is why this runs on its own thread: the rest
    // of the test program keeps its network.
    if (::unshare(CLONE_NEWNET) != 0) return;
    // The setting belongs to the network namespace, so it is written after unshare and leaves the
    // host's value alone.
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647\n";
    // Closing flushes the buffered text, so a write refused by the kernel shows in the stream
    // state tested next.
    range.close();
    if (!range) return;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    // A new namespace starts with its loopback down. The flags are read first so that IFF_UP is
    // added to them and the others are kept.
    const bool up = ::ioctl(s, SIOCGIFFLAGS, &lo) == 0 && ((lo.ifr_flags |= IFF_UP), ::ioctl(s, SIOCSIFFLAGS, &lo) == 0);
    ::close(s);
    if (!up) return;
    ready = true;
    body();
  });
  t.join();
  return ready;
}

TEST(SystemIcmpEcho, PingSocketInOwnNetworkNamespace) {
  const bool ran = InOwnNetworkNamespace([] {
    ASSERT_TRUE(PingSocketAllowed());
    // kAuto must get an answer here too, with the same 12 bytes, 8 of header and 4 of payload.
    for (auto mode : {SystemIcmpEcho::Mode::kPingSocket, SystemIcmpEcho::Mode::kAuto}) {
      SystemIcmpEcho icmp(mode);
      const IcmpReply r = icmp.Echo("127.0.0.1", 324, "test", 2000);
      EXPECT_EQ(r.status, IcmpReply::Status::kReply);
      EXPECT_EQ(r.icmpType, 0);
      EXPECT_EQ(r.bytes, 12u);
    }
    // Only the loopback exists in this namespace: any other address has no route.
    SystemIcmpEcho icmp(SystemIcmpEcho::Mode::kPingSocket);
    try {
      // A missing route is reported by an exception, not by a status in the reply.
      icmp.Echo("10.255.0.1", 325, "test", 500);
      ADD_FAILURE() << "an address without a route must fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("unreachable"), std::string::npos) << e.what();
    }
  });
  if (!ran) GTEST_SKIP() << "cannot create a network namespace here";
}

TEST(SystemIcmpEcho, ConcurrentEchoesGetTheirOwnReplies) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP needs root";
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    // Each thread has its own object and its own number, 100 to 107. i is captured by value
    // because the loop goes on changing it.
    threads.emplace_back([&, i] {
      SystemIcmpEcho icmp(SystemIcmpEcho::Mode::kRawSocket);
      if (icmp.Echo("127.0.0.1", static_cast<std::uint16_t>(100 + i), "test", 2000).status == IcmpReply::Status::kReply)
        ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
}

TEST(SystemIcmpEcho, NothingAnswersWithinTheTimeOut) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP needs root";
  // A time-out of 0 ms ends the wait before any reply can be read.
  SystemIcmpEcho icmp(SystemIcmpEcho::Mode::kRawSocket);
  EXPECT_EQ(icmp.Echo("127.0.0.1", 323, "test", 0).status, IcmpReply::Status::kTimeout);
}

}  // namespace
}  // namespace orl
