#pragma once

#include <Poco/Net/Context.h>

#include "service/core/TestFields.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRequest.h"
#include "service/probes/ProbeResult.h"

// The probes that speak an application protocol with log-in or content conditions. Each takes the
// request (the test's fields, the TLS context when USE_SSL asks for one) and the environment, catches
// every failure of its client and returns the result code and detail text its FAILCON rules give.
// Any thread.
namespace orl {

// Kind 3: FTP log-in as USERNAME (or anonymous), USER and PASS only; FAILCON 0 cannot contact site,
// 1 cannot log in. A refused log-in (530 to USER or PASS, or a reply saying "cannot log in") passes
// FAILCON 0, since the site answered.
ProbeResult FtpProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 4: GET of the URL in ADDRESS, following redirects; FAILCON 0 request unsuccessful, 1 response
// contains, 2 response does not contain, 3 response takes longer than FAILCON_VALUE ms, 4 the server
// certificate has expired or expires within FAILCON_VALUE days (days on env's clock; a URL that is
// not https fails it). TLS is used for every "https" URL (USE_SSL turns an "http" URL into "https");
// the context is made from env when first needed. The server certificate is not checked unless
// VERIFY_CERTIFICATE asks for it: then every TLS connection's certificate must verify against the
// system's trusted authorities (env.trustedAuthoritiesFile in tests) for its host at env's clock,
// else the run fails with OpenSSL's reason. The result carries the certificate of the URL's own
// connection when it is https. A request that fails (no connection, time-out, a status outside 2xx)
// gives 1 with the error under every FAILCON: the text, time and expiry conditions are judged only on
// a response that arrived, on at most the first 8 MiB of its body.
ProbeResult HttpProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// The port the first request of the HTTP test goes to: the URL's own port, else PORT, else 443 for
// "https" (or USE_SSL) and 80 otherwise. 0 when ADDRESS is no URL. Never throws; any thread.
int HttpTestPort(const TestFields& test);

// Kind 9: POP3 log-in and mailbox check; FAILCON 0 cannot contact, 1 subject contains, 2 sender
// contains, 3 message count greater than FAILCON_VALUE. A mailbox that cannot be read (no connection,
// refused log-in, the connection lost while fetching headers) gives 1 with the error under every
// FAILCON; only a message the server refuses with -ERR is skipped.
ProbeResult Pop3Probe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 11: SMTP greeting and EHLO/HELO, then AUTH LOGIN when USE_AUTHENTICATION is set.
ProbeResult SmtpProbe(const ProbeRequest& request, const ProbeEnvironment& env);

// Kind 14: NNTP greeting, authorisation when asked for, and with FAILCON 1 a "stat" that must not be
// answered 480.
ProbeResult NntpProbe(const ProbeRequest& request, const ProbeEnvironment& env);

}  // namespace orl
