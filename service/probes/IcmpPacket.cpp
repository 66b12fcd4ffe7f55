/*
 * Builds ICMP echo requests and picks their answers out of received packets. A raw packet must
 * first pass the IPv4 header check, then is matched either directly, as an echo reply, or through
 * the request that an error message quotes. A ping socket message has no IP header and is matched
 * at once. Nothing is kept between calls, so the caller passes in the id and sequence number it
 * sent.
 */
#include "service/probes/IcmpPacket.h"

namespace orl {
namespace {

constexpr int kEchoReply = 0;
constexpr int kEchoRequest = 8;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kMinIpHeader = 20;

std::uint16_t Word(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Length of a valid IPv4 header carrying ICMP at data, or 0.
std::size_t IcmpIpHeaderLength(const unsigned char* data, std::size_t size) {
  if (size < kMinIpHeader || (data[0] >> 4) != 4) return 0;
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24.
  const std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0F) * 4;
  if (ihl < kMinIpHeader || size < ihl || data[9] != 1 /* ICMP */) return 0;
  return ihl;
}

}  // namespace

std::uint16_t InternetChecksum(const unsigned char* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += Word(data + i);
  // An odd last byte counts as the high half of a word padded with zero: 0x41 adds 0x4100.
  if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Data that already holds its correct checksum sums to 0xFFFF, so the result is 0;
  // MatchRawIcmpPacket tests for that.
  return static_cast<std::uint16_t>(~sum);
}

std::string BuildEchoRequest(std::uint16_t id, std::uint16_t sequence, const std::string& payload) {
  std::string packet(kIcmpHeader, '\0');
  packet[0] = static_cast<char>(kEchoRequest);
  packet[4] = static_cast<char>(id >> 8);
  packet[5] = static_cast<char>(id & 0xFF);
  packet[6] = static_cast<char>(sequence >> 8);
  packet[7] = static_cast<char>(sequence & 0xFF);
  packet += payload;
  // Must be taken while bytes 2 and 3 are still zero, because the sum covers the checksum field
  // too.
  const std::uint16_t sum = InternetChecksum(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
  packet[2] = static_cast<char>(sum >> 8);
  packet[3] = static_cast<char>(sum & 0xFF);
  return packet;
}

std::optional<IcmpReply> MatchRawIcmpPacket(const unsigned char* data, std::size_t size, std::uint16_t id,
                                            std::uint16_t sequence) {
  const std::size_t ihl = IcmpIpHeaderLength(data, size);
  // Guarantees the 8 header bytes, so the field reads and the later subtraction for quotedSize
  // stay in range.
  if (ihl == 0 || size < ihl + kIcmpHeader) return std::nullopt;
  const unsigned char* icmp = data + ihl;
  const std::size_t length = size - ihl;
  const int type = icmp[0];
  if (type == kEchoReply) {
    // Compared before the checksum, so a damaged reply to some other request is ignored, not
    // reported as kError.
    if (Word(icmp + 4) != id || Word(icmp + 6) != sequence) return std::nullopt;
    IcmpReply reply;
    if (InternetChecksum(icmp, length) != 0) {
      reply.status = IcmpReply::Status::kError;
      return reply;
    }
    reply.status = IcmpReply::Status::kReply;
    reply.icmpType = type;
    reply.bytes = length;
    return reply;
  }
  if (type == kEchoRequest) return std::nullopt;  // a request, maybe our own on the loopback
  // Error messages quote the IP header and the first 8 bytes of the datagram they answer.
  const unsigned char* quoted = icmp + kIcmpHeader;
  const std::size_t quotedSize = length - kIcmpHeader;
  const std::size_t innerIhl = IcmpIpHeaderLength(quoted, quotedSize);
  if (innerIhl == 0 || quotedSize < innerIhl + kIcmpHeader) return std::nullopt;
  const unsigned char* request = quoted + innerIhl;
  // Type, id and sequence all lie in the 8 quoted bytes, so a quote without payload still matches.
  if (request[0] != kEchoRequest || Word(request + 4) != id || Word(request + 6) != sequence) return std::nullopt;
  IcmpReply reply;
  reply.status = IcmpReply::Status::kReply;
  reply.icmpType = type;
  reply.bytes = length;
  return reply;
}

std::optional<IcmpReply> MatchPingSocketMessage(const unsigned char* data, std::size_t size, std::uint16_t sequence) {
  if (size < kIcmpHeader || data[0] != kEchoReply || Word(data + 6) != sequence) return std::nullopt;
  IcmpReply reply;
  reply.status = IcmpReply::Status::kReply;
  reply.icmpType = kEchoReply;
  reply.bytes = size;
  return reply;
}

}  // namespace orl
