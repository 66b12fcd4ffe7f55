#include <cstdlib>
#include <memory>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include "service/net/DeadlineSockets.h"
#include "service/net/FailureText.h"
#include "service/probes/NetworkProbes.h"

// Last: the ldns headers define macros that clash with standard headers included after them.
#include <ldns/ldns.h>

namespace orl {
namespace {

struct PktCloser {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using Packet = std::unique_ptr<ldns_pkt, PktCloser>;

// A query for name and type (class IN, with the header flags given: LDNS_RD for recursion desired, 0
// for none) in wire form; its id goes to id.
std::string BuildQuery(const std::string& name, ldns_rr_type type, std::uint16_t flags, std::uint16_t& id) {
  ldns_rdf* owner = ldns_dname_new_frm_str(name.c_str());
  if (!owner) throw Poco::InvalidArgumentException("Not a valid DNS name", name);
  Packet query(ldns_pkt_query_new(owner, type, LDNS_RR_CLASS_IN, flags));
  if (!query) throw Poco::OutOfMemoryException("Cannot build the DNS query");
  ldns_pkt_set_random_id(query.get());
  id = ldns_pkt_id(query.get());
  uint8_t* wire = nullptr;
  std::size_t size = 0;
  const ldns_status status = ldns_pkt2wire(&wire, query.get(), &size);
  if (status != LDNS_STATUS_OK) throw Poco::InvalidArgumentException(ldns_get_errorstr_by_id(status), name);
  std::string out(reinterpret_cast<const char*>(wire), size);
  std::free(wire);
  return out;
}

std::uint16_t WireId(const std::string& reply) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(reply[0]) << 8) | static_cast<unsigned char>(reply[1]));
}

// Whether a datagram is a well-formed DNS reply to the query with id: a whole header, the id, the
// reply flag, and sections that read as DNS (whatever the response code). A truncated reply (TC) may
// end inside a record; its header is enough.
bool IsReplyTo(const std::string& datagram, std::uint16_t id) {
  if (datagram.size() < LDNS_HEADER_SIZE || WireId(datagram) != id || !(static_cast<unsigned char>(datagram[2]) & 0x80))
    return false;
  if (static_cast<unsigned char>(datagram[2]) & 0x02) return true;
  ldns_pkt* raw = nullptr;
  const ldns_status status = ldns_wire2pkt(&raw, reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  Packet reply(raw);
  return status == LDNS_STATUS_OK;
}

// The resolver error of a reply, or empty when it is a valid answer with response code 0.
std::string ResolverError(const std::string& reply) {
  ldns_pkt* raw = nullptr;
  const ldns_status status =
      ldns_wire2pkt(&raw, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  Packet answer(raw);
  if (status != LDNS_STATUS_OK) return std::string("Malformed DNS reply: ") + ldns_get_errorstr_by_id(status);
  const int rcode = ldns_pkt_get_rcode(answer.get());
  if (rcode == LDNS_RCODE_NOERROR) return {};
  const ldns_lookup_table* entry = ldns_lookup_by_id(ldns_rcodes, rcode);
  return "The DNS server answered " + (entry ? std::string(entry->name) : "response code " + std::to_string(rcode)) + ".";
}

}  // namespace

ProbeResult DnsResolveProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  try {
    std::uint16_t id = 0;
    const std::string query = BuildQuery(t.SERVICE_NAME, LDNS_RR_TYPE_ANY, LDNS_RD, id);
    if (env.dnsPort <= 0 || env.dnsPort > 65535) throw Poco::InvalidArgumentException("Invalid DNS port");
    const Poco::Net::SocketAddress server(t.ADDRESS, static_cast<Poco::UInt16>(env.dnsPort));
    Poco::Net::DatagramSocket socket(server.family());
    socket.connect(server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(env.udpReplyTimeoutMs);
    socket.sendBytes(query.data(), static_cast<int>(query.size()));

    std::string error;
    for (;;) {
      std::string reply;
      if (!ReceiveDatagram(socket, reply, deadline)) {
        // The server was not reached: a network failure whatever FAILCON says.
        return {1, NoReplyText(env.udpReplyTimeoutMs)};
      }
      if (reply.empty()) {
        error = "The DNS server sent no answer data.";
      } else if (reply.size() < LDNS_HEADER_SIZE) {
        error = "The DNS reply is shorter than a DNS header.";
      } else if (WireId(reply) != id || !(static_cast<unsigned char>(reply[2]) & 0x80)) {
        continue;  // not the answer to this query
      } else {
        error = ResolverError(reply);
      }
      break;
    }
    if (error.empty()) return {0, std::nullopt};
    if (t.FAILCON == 0) return {0, std::nullopt};  // the server answered, which is all FAILCON 0 asks
    return {1, error};
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

ProbeResult DnsServerProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  const TestFields& t = request.fields;
  try {
    const int port = t.PORT == 0 ? kDnsPort : t.PORT;
    if (port < 0 || port > 65535) throw Poco::InvalidArgumentException("Invalid port", std::to_string(port));
    std::uint16_t id = 0;
    // The root's name servers, one question, no recursion desired: a server without a way to the
    // internet still answers that at once (from its cache, a referral, or REFUSED), and any reply
    // proves it serves. Asked to recurse, such a server would try the root servers and fall silent.
    const std::string query = BuildQuery(".", LDNS_RR_TYPE_NS, 0, id);
    const Poco::Net::SocketAddress server(t.ADDRESS, static_cast<Poco::UInt16>(port));
    Poco::Net::DatagramSocket socket(server.family());
    socket.connect(server);  // so that an unreachable port is reported for this exchange
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(env.udpReplyTimeoutMs);
    socket.sendBytes(query.data(), static_cast<int>(query.size()));
    bool otherData = false;
    for (;;) {
      std::string reply;
      if (!ReceiveDatagram(socket, reply, deadline)) {
        if (otherData) return {1, "The server answered, but not with a DNS reply to the query."};
        return {1, NoReplyText(env.udpReplyTimeoutMs)};
      }
      // Any DNS reply passes, an error code too: a DNS server answered.
      if (IsReplyTo(reply, id)) return {0, std::nullopt};
      otherData = true;
    }
  } catch (const std::exception& e) {
    return {1, FailureText(e)};
  }
}

}  // namespace orl
