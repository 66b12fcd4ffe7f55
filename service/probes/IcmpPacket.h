#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/probes/IcmpEcho.h"

// Building ICMP echo requests and recognising the answers to them. Pure functions; any thread.
namespace orl {

// The Internet checksum (ones' complement of the ones' complement sum of 16-bit words).
std::uint16_t InternetChecksum(const unsigned char* data, std::size_t size);

// An ICMP echo request (type 8) with identifier, sequence number, payload and checksum.
std::string BuildEchoRequest(std::uint16_t id, std::uint16_t sequence, const std::string& payload);

// Reads a packet from a raw ICMP socket (IPv4 header, then the ICMP message). Returns the reply when
// it answers the echo request (id, sequence): an echo reply (bad checksum: kError), or an error message
// (unreachable, time exceeded, ...) that quotes that request. Anything else is not an answer: nullopt.
std::optional<IcmpReply> MatchRawIcmpPacket(const unsigned char* data, std::size_t size, std::uint16_t id,
                                            std::uint16_t sequence);

// Reads a message from an unprivileged ping socket (the ICMP message alone; the kernel owns the
// identifier). Returns the reply when it is the echo reply with that sequence number, else nullopt.
std::optional<IcmpReply> MatchPingSocketMessage(const unsigned char* data, std::size_t size, std::uint16_t sequence);

}  // namespace orl
