#pragma once

#include <optional>

#include "service/http/HttpAnswer.h"
#include "service/http/HttpIncomingRequest.h"
#include "service/web/WebRoutes.h"

namespace orl {

struct KernelEnvironment;
class TVTKernel;
class WebRequest;
class WebResponse;

// The realm of the web interface's Basic authentication.
inline constexpr const char* kAuthenticationRealm = "Orbeline";

// Makes the kernel's HTTP server answer every request with HandleRequest on the service's routes
// (or on the routes given), the status feed and plain files on its waiting thread with AnswerAtOnce.
// Call before the kernel is constructed from env.
void InstallWebInterface(KernelEnvironment& env);
void InstallWebInterface(KernelEnvironment& env, WebRoutes routes);

// The handler of the kernel's web server, on one of its request threads: reads the complete
// request, dispatches it and returns the answer to write. A malformed request gets a 4xx answer, an
// error raised by a page status 500 with its message; nothing escapes.
HttpAnswer HandleRequest(TVTKernel& kernel, HttpIncomingRequest& http, const WebRoutes& routes);

// The answer HandleRequest would give, for the requests that cost no wait: the status feed (from the
// feed's cache), and, while no user name is set and the client is on this machine, plain files whose
// path names a regular file of the pages folder as written, through no link
// (AnswerStaticFileByExactName). Nothing for every other request (a body, a query on a file, a
// session cookie on the feed, a page or route, a log-in to check, a name in another letter case, a
// link, a folder, a missing file, a path that leaves the folder), which then goes to HandleRequest on
// a request thread. Holds no lock that a page or a worker holds for long. Any thread; the web
// server's waiting thread calls it.
std::optional<HttpAnswer> AnswerAtOnce(TVTKernel& kernel, const HttpIncomingRequest& http, const WebRoutes& routes);

// The answer to a request that announces a body, from its head alone, before the body is read: the
// refusal of the access check (429, 403, 401 or 421, see Dispatch) with the connection to be closed,
// or nothing when the request may send its body (also for the status feed and for a target that
// cannot be read, which the full reading answers). A request to "/metrics" or "/api/v1/…" with an
// API token is checked on its token (401 with a Bearer challenge when it is not valid), and refusals
// there are JSON (API) or plain text ("/metrics"). Counts wrong credentials and tokens as failed
// log-ins. Any thread; the web server's waiting thread calls it: reads the settings and the tokens of
// the hive (a file status and, after a change, one reading of the file) and hashes one token.
std::optional<HttpAnswer> RefuseBeforeBody(TVTKernel& kernel, const HttpRequestHead& head,
                                           const std::string& clientAddress);

// Routes one request: the status feed first and without credentials, then the machine interfaces
// ("/metrics", "/api/v1/…": their own access rule, see WebRoutes; an API token gives its right, a
// token that is not valid gets 401 and counts as a failed log-in; tokens never open the pages), then the access check (while
// no user name is set, clients on other machines get 403 with how to set one; once it is set, wrong
// Basic credentials get 401; a host name that is not served gets 421, see HostCheck.h), methods other
// than GET, HEAD and POST get 405, the main page, CANCEL, the route table (a state-changing row refuses a
// cross-site request with 403; GET and HEAD of an operation get its confirmation), the client download and the plain files.
// Errors of a page propagate to the caller.
void Dispatch(TVTKernel& kernel, WebRequest& request, WebResponse& response, const WebRoutes& routes);

}  // namespace orl
