#pragma once

#include <cstdint>
#include <string>

#include <Poco/Net/Context.h>

#include "service/core/TestFields.h"
#include "service/probes/IcmpEcho.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRequest.h"
#include "service/probes/ProbeResult.h"

// The probes that only check whether a network service answers. Each takes the request (the test's
// fields, the TLS context when USE_SSL asks for one) and the environment, catches every failure of the
// network layer and returns its result code and detail text. Any thread.
namespace orl {

// Kinds 6, 10, 12, 17, 20: connect to ADDRESS:PORT (TLS handshake included) and close again.
ProbeResult TcpConnectProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 13: the same through the Telnet client, which must still be connected after connecting.
ProbeResult TelnetProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kinds 15 and 19: one datagram "yar" to ADDRESS:PORT; any datagram in reply within the UDP time-out
// passes. No reply in time, or an ICMP error for the exchange, fails with a detail text.
ProbeResult UdpProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 16 "DNS (TCP)", which is a UDP exchange: one well-formed DNS query (the root's NS records, one
// question, no recursion desired, so a resolver without a way to the internet answers too) to
// ADDRESS:PORT (53 when PORT is 0); any well-formed DNS reply with the query's id passes, whatever its
// response code (REFUSED and SERVFAIL included). No reply in time, only datagrams that are no DNS reply
// to the query, or an ICMP error for the exchange fails with a detail text.
ProbeResult DnsServerProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 18: query SERVICE_NAME (type ANY, recursion desired) at the DNS server ADDRESS, port
// env.dnsPort. An answer with response code 0 passes; an answer that is an error (other response code,
// malformed, shorter than a header, empty) fails only when FAILCON is not 0; no answer in time or a
// network failure fails always.
ProbeResult DnsResolveProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 8: up to three tries of PingTry through env.icmp (the system's ICMP when null), with the
// request's sequence number (one of our own when it is 0); the first passing try ends it. The detail
// text is that of the last failing try, none when no try failed.
ProbeResult PingProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 8, one try: one ICMP echo with the payload "test" through icmp, waiting PING_TIMEOUT ms, the
// reply classified into a result and the try's detail text (none when it passed).
ProbeResult PingTry(const TestFields& t, IcmpEcho& icmp, std::uint16_t sequence);

// The result and detail text of one ping try for a reply (the classification table of the ping test).
ProbeResult ClassifyPingReply(const IcmpReply& reply);

}  // namespace orl
