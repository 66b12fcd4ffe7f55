#include "service/web/WebDispatcher.h"

#include <algorithm>
#include <memory>

#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/core/ApiTokenStore.h"
#include "service/http/HttpSessionStore.h"
#include "service/engine/KernelEnvironment.h"
#include "service/engine/TVTKernel.h"
#include "service/web/ApiError.h"
#include "service/web/Credentials.h"
#include "service/web/CrossSite.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/Html.h"
#include "service/web/HostCheck.h"
#include "service/web/HtmlText.h"
#include "service/web/HttpError.h"
#include "service/web/HttpsRedirect.h"
#include "service/web/KernelPageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/StatusFeed.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/WebRoutes.h"

namespace orl {
namespace {

const char kAuthenticationFailed[] =
    "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>The user name or password "
    "was not accepted. Enter the user name and password set on the settings page of this web "
    "interface.</body></html>";

// The methods every route answers; any other gets 405.
constexpr const char* kAllowedMethods = "GET, HEAD, POST";

// Who may frame the pages (nobody) and where their scripts, styles and images may come from (the
// service itself; the pages use inline scripts and styles).
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// The answer to a client on another machine while no user name is set: how to set one.
std::string LocalOnlyPage(int port) {
  const std::string p = std::to_string(port);
  return "<html><head><title>Error</title></head><body><h1>Local access only</h1>"
         "<p>No user name is set for this web interface, so it answers only requests from the machine it runs "
         "on.</p><p>To open it from other machines, set a user name and password:</p><ul>"
         "<li>on the settings page opened on the machine itself (http://localhost:" + p + "/settings), or from "
         "here through an SSH tunnel: <code>ssh -L " + p + ":localhost:" + p + " user@server</code>, then open "
         "http://localhost:" + p + "/settings;</li>"
         "<li>or in the settings file <code>registry/HKEY_LOCAL_MACHINE.reg</code> in the program folder: under "
         "<code>[HKEY_LOCAL_MACHINE\\" + std::string(HtmlText(kSettingsKey)) + "]</code> set "
         "<code>\"Username\"</code> to the user name and <code>\"Password\"</code> to the password in "
         "scrambled form (<code>ORL SCRAMBLE</code> reads a password and prints that form), then restart "
         "the service.</li></ul></body></html>";
}

constexpr double kSecondsPerDay = 86400.0;

// Status 429 with the number of seconds the client has to wait.
void SendTooManyAttempts(WebResponse& response, int seconds) {
  response.SetStatus(429);
  response.SetContentType("text/html");
  response.AddHeader("Retry-After", std::to_string(seconds));
  response.SetContentText((HtmlLiteral("<html><head><title>Error</title></head><body><h1>Too many failed log-ins</h1>"
                                       "Log-ins from this address are refused for ") +
                           Html::Number(seconds) + HtmlLiteral(" seconds.</body></html>"))
                              .Str());
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The tray client's feed: every path that begins with this in any letter case.
constexpr std::string_view kStatusFeedPrefix = "/getserverstatus";

bool IsStatusFeed(const WebRequest& request) { return StartsWith(request.LowerPath(), kStatusFeedPrefix); }

// Whether a request target names the status feed (which needs no log-in); false for a malformed one.
bool DecodedPathIsStatusFeed(const std::string& target) {
  try {
    return StartsWith(Lower(DecodeRequestPath(target)), kStatusFeedPrefix);
  } catch (...) {
    return false;
  }
}

// The main page: "/" and every path that begins with "/main" in any letter case.
// "/maintenance" (the windows page) is a route of its own.
bool IsMainPage(const WebRequest& request) {
  return (StartsWith(request.LowerPath(), "/main") && request.LowerPath() != "/maintenance") || request.Path() == "/";
}

bool IsHtml(const std::string& contentType) {
  return contentType.size() >= 9 && Lower(contentType.substr(0, 9)) == "text/html";
}

// The answer to write for a finished response, with the headers every answer carries; a page also
// forbids being framed by another page.
HttpAnswer FinishAnswer(WebResponse& response, const HttpIncomingRequest& http) {
  response.AddHeader("X-Content-Type-Options", "nosniff");
  if (IsHtml(response.ContentType())) {
    response.AddHeader("X-Frame-Options", "DENY");
    response.AddHeader("Content-Security-Policy", kContentSecurityPolicy);
  }
  return response.ToAnswer(http.head.method == "HEAD");
}

// The access check of every request but the status feed, on the credentials, address and Host of a
// request: false when it is served; true when it is refused, with the answer in response (429 for
// an address locked out after failed log-ins, 403 for another machine while no user name is set, 401
// for wrong credentials, counted as a failed log-in when there were any, 421 for a host name that is
// not served).
bool RefuseAccess(TVTKernel& kernel, const std::string& user, const std::string& password, const std::string& address,
                  const std::string& host, WebResponse& response) {
  const TSettings settings = kernel.Settings();
  // An address that failed to log in too often is answered without looking at its credentials.
  const double now = kernel.GetClock().Now() * kSecondsPerDay;
  if (!settings.Username.empty()) {
    if (const int wait = kernel.LoginAttempts().RetryAfter(address, now); wait > 0) {
      SendTooManyAttempts(response, wait);
      return true;
    }
  }
  switch (CheckAccess(settings.Username, settings.Password, user, password, address)) {
    case Access::kPass:
      if (!settings.Username.empty()) kernel.LoginAttempts().Succeeded(address);
      break;
    case Access::kLocalOnly:
      response.SetStatus(403);
      response.SetContentType("text/html");
      response.SetContentText(LocalOnlyPage(kernel.HttpPort()));
      return true;
    case Access::kAskForCredentials:
      // A request without credentials (a browser's first one) is no failed attempt.
      if (!user.empty() || !password.empty()) kernel.LoginAttempts().Failed(address, now);
      response.RequireAuthentication(kAuthenticationRealm);
      response.SetContentType("text/html");
      response.SetContentText(kAuthenticationFailed);
      return true;
  }
  if (!HostAccepted(host, !settings.Username.empty(), settings.AllowedHosts)) {
    response.SetStatus(421);
    response.SetContentType("text/html");
    response.SetContentText(MisdirectedRequestText(!settings.Username.empty()));
    return true;
  }
  return false;
}

// The machine interfaces: "/metrics" and every path under "/api/v1/".
bool IsMetrics(const std::string& lowerPath) { return lowerPath == "/metrics"; }
bool IsApi(const std::string& lowerPath) { return IsApiPath(lowerPath); }

// What a refusal of the access check says to a program, by its status.
std::string MachineRefusalText(int status) {
  switch (status) {
    case 401: return "Authentication failed: the credentials or the API token were not accepted.";
    case 403: return "No user name is set for this web interface, so it answers only requests from the machine it "
                     "runs on without an API token.";
    case 421: return "This host name is not served.";
    case 429: return "Too many failed log-ins from this address; try again after the time in Retry-After.";
    default: return "Refused.";
  }
}

// Gives a refusal of the access check (status and headers kept) the form a program reads: JSON on the
// API, plain text on "/metrics".
void AsMachineRefusal(WebResponse& response, bool api) {
  const std::string message = MachineRefusalText(response.Status());
  if (api) {
    SendApiError(response, response.Status(), message);
    return;
  }
  response.SetContentType("text/plain");
  response.SetContentText(message + "\n");
}

// The access check of a request to the machine interfaces that carries an API token: false when the
// token is valid (right set to its right); true when refused, with the answer in response (429 for
// an address locked out after failed log-ins, 401 with a Bearer challenge for a malformed, unknown or
// revoked token, counted as a failed log-in; 421 for a host name that is not served). A valid token
// does not forget the address's failed log-ins: holding one token must not reset the count of guesses
// at the web password. The host names are checked as with a user name set: the loopback-only rule
// guards the open interface against pages of other sites, which cannot know a token.
bool RefuseToken(TVTKernel& kernel, const std::string& token, const std::string& address, const std::string& host,
                 bool api, WebResponse& response, ApiRight& right) {
  const double now = kernel.GetClock().Now() * kSecondsPerDay;
  if (const int wait = kernel.LoginAttempts().RetryAfter(address, now); wait > 0) {
    SendTooManyAttempts(response, wait);
    AsMachineRefusal(response, api);
    return true;
  }
  const std::optional<ApiTokenStore::Right> found = ApiTokenStore(kernel.MachineRegistry()).Verify(token);
  if (!found) {
    kernel.LoginAttempts().Failed(address, now);
    response.SetStatus(401);
    response.AddHeader("WWW-Authenticate", std::string("Bearer realm=\"") + kAuthenticationRealm + "\"");
    AsMachineRefusal(response, api);
    return true;
  }
  if (!HostAccepted(host, true, kernel.Settings().AllowedHosts)) {
    response.SetStatus(421);
    AsMachineRefusal(response, api);
    return true;
  }
  right = *found == ApiTokenStore::Right::kWrite ? ApiRight::kWrite : ApiRight::kRead;
  return false;
}

// Answers a request to the machine interfaces: the access rule of those interfaces, then the
// handler of the routes (404 when it is empty). "/metrics" answers GET and HEAD; without credentials
// only when the settings open it. An API token gives its right; web credentials give the right to
// change, and a request that carries them (which a browser sends along by itself) and changes state
// is refused from another web site. A token is never sent along by a browser, so a token request
// has no cross-site rule. Refusals are JSON on the API, plain text on "/metrics".
void DispatchMachineInterface(TVTKernel& kernel, KernelPageContext& context, WebRequest& request,
                              WebResponse& response, const WebRoutes& routes) {
  const bool metrics = IsMetrics(request.LowerPath());
  const std::string& method = request.Method();
  const bool safe = method == "GET" || method == "HEAD";
  if (metrics && !safe) {
    response.SetStatus(405);
    response.AddHeader("Allow", "GET, HEAD");
    response.SetContentType("text/plain");
    response.SetContentText(response.Reason());
    return;
  }
  ApiRight right = ApiRight::kWrite;
  const bool noCredentials = request.UserName().empty() && request.Password().empty() && request.BearerToken().empty();
  if (!request.BearerToken().empty()) {
    if (RefuseToken(kernel, request.BearerToken(), request.ClientAddress(), request.Source().host, !metrics, response,
                    right))
      return;
  } else if (metrics && noCredentials && kernel.Settings().MetricsOpen) {
    right = ApiRight::kRead;
  } else {
    if (RefuseAccess(kernel, request.UserName(), request.Password(), request.ClientAddress(), request.Source().host,
                     response)) {
      AsMachineRefusal(response, !metrics);
      return;
    }
    if (!safe && IsCrossSite(request.Source())) {
      SendApiError(response, 403, "This request came from a page of another web site and was refused.");
      return;
    }
  }
  if (metrics && routes.metrics) {
    routes.metrics(context, request, response);
    return;
  }
  if (!metrics && routes.api) {
    routes.api(context, request, response, right);
    return;
  }
  if (metrics) {
    response.SetStatus(404);
    response.SetContentType("text/plain");
    response.SetContentText(response.Reason());
    return;
  }
  SendApiError(response, 404, "Not Found");
}

// The lower-case decoded path of a request target; empty for one that cannot be read.
std::string LowerDecodedPath(const std::string& target) {
  try {
    return Lower(DecodeRequestPath(target));
  } catch (...) {
    return {};
  }
}

}  // namespace

std::optional<HttpAnswer> RefuseBeforeBody(TVTKernel& kernel, const HttpRequestHead& head,
                                           const std::string& clientAddress) {
  if (DecodedPathIsStatusFeed(head.target)) return std::nullopt;
  const std::string lower = LowerDecodedPath(head.target);
  const bool metrics = IsMetrics(lower), api = IsApi(lower);
  const std::string authorization = head.HasHeader("Authorization") ? head.Header("Authorization") : std::string();
  WebResponse response;
  bool refused = false;
  if (const std::string token = ParseBearerAuthorization(authorization); (metrics || api) && !token.empty()) {
    ApiRight right = ApiRight::kRead;
    refused = RefuseToken(kernel, token, clientAddress, head.Header("Host"), api, response, right);
  } else {
    // A Bearer header elsewhere carries no credentials: tokens never open the pages.
    const std::pair<std::string, std::string> credentials =
        authorization.empty() ? std::pair<std::string, std::string>() : ParseBasicAuthorization(authorization);
    refused = RefuseAccess(kernel, credentials.first, credentials.second, clientAddress, head.Header("Host"), response);
    if (refused && (metrics || api)) AsMachineRefusal(response, api);
  }
  if (!refused) return std::nullopt;
  // The body was not read: the connection cannot carry another request.
  response.SetCloseConnection();
  HttpIncomingRequest http;
  http.head = head;
  return FinishAnswer(response, http);
}

void InstallWebInterface(KernelEnvironment& env) { InstallWebInterface(env, DefaultRoutes()); }

void InstallWebInterface(KernelEnvironment& env, WebRoutes routes) {
  auto shared = std::make_shared<const WebRoutes>(std::move(routes));
  // With HttpsOnly, pages asked for on the plain port are sent on to the HTTPS port, and every answer
  // given over HTTPS tells the browser to keep to it.
  env.httpHandler = [shared](TVTKernel& kernel, HttpIncomingRequest& http) {
    if (kernel.HttpsOnly() && !http.secure)
      if (auto redirect = HttpsRedirect::ForPlainRequest(http.head, kernel.HttpsPort())) return std::move(*redirect);
    HttpAnswer answer = HandleRequest(kernel, http, *shared);
    if (kernel.HttpsOnly() && http.secure) HttpsRedirect::MarkSecureAnswer(answer);
    return answer;
  };
  env.httpInlineHandler = [shared](TVTKernel& kernel, const HttpIncomingRequest& http) -> std::optional<HttpAnswer> {
    if (kernel.HttpsOnly() && !http.secure)
      if (auto redirect = HttpsRedirect::ForPlainRequest(http.head, kernel.HttpsPort())) return redirect;
    std::optional<HttpAnswer> answer = AnswerAtOnce(kernel, http, *shared);
    if (answer && kernel.HttpsOnly() && http.secure) HttpsRedirect::MarkSecureAnswer(*answer);
    return answer;
  };
  env.httpHeadGate = [](TVTKernel& kernel, const HttpRequestHead& head, const std::string& clientAddress) {
    return RefuseBeforeBody(kernel, head, clientAddress);
  };
}

std::optional<HttpAnswer> AnswerAtOnce(TVTKernel& kernel, const HttpIncomingRequest& http, const WebRoutes& routes) {
  KernelPageContext context(kernel);
  const HttpRequestHead& head = http.head;
  // A body may hold parameters (CANCEL) and a form reading of its own; a session cookie makes the
  // feed wait for the session's lock, which a page may hold while it builds.
  if (!http.body.empty() || head.HasHeader("Cookie")) return std::nullopt;
  std::string path;
  try {
    path = DecodeRequestPath(head.target);
  } catch (...) {
    return std::nullopt;  // a malformed target: HandleRequest answers it
  }
  const std::size_t query = head.target.find('?');
  WebRequest request(head.method, std::move(path), {});
  request.SetClientAddress(http.clientAddress);
  WebResponse response;
  if (IsStatusFeed(request)) {
    // The feed reads no parameter, but a query of more pairs than a request may have is refused by
    // the full reading of the request (413).
    if (query != std::string::npos &&
        static_cast<std::size_t>(std::count(head.target.begin() + static_cast<std::ptrdiff_t>(query), head.target.end(), '&')) + 1 >
            WebRequest::kMaxParams)
      return std::nullopt;
    response.SetContentType(kPageContentType);
    response.SetSharedContent(CurrentStatusFeed(context));
  } else {
    // Plain files only where the access check needs nothing but the client's address (no user name
    // set, so no log-in attempt to count) and the path alone decides the route (no query, which may
    // hold CANCEL).
    if (query != std::string::npos || kernel.WebLogInSet() ||
        CheckAccess({}, {}, {}, {}, request.ClientAddress()) != Access::kPass ||
        !HostAccepted(head.Header("Host"), false, {}) || (head.method != "GET" && head.method != "HEAD"))
      return std::nullopt;
    if (IsMainPage(request) || MatchRoute(routes, request.LowerPath()) ||
        request.LowerPath().find("/orlclient.exe") != std::string::npos)
      return std::nullopt;
    return AnswerStaticFileByExactName(context, request.Method(), request.Path(),
                                       [&http](WebResponse& file) { return FinishAnswer(file, http); });
  }
  return FinishAnswer(response, http);
}

void Dispatch(TVTKernel& kernel, WebRequest& request, WebResponse& response, const WebRoutes& routes) {
  KernelPageContext context(kernel);
  const std::string& lower = request.LowerPath();
  // The tray client's feed answers before any credentials are looked at.
  if (IsStatusFeed(request)) {
    SendStatusFeed(context, request, response);
    return;
  }
  if (IsMetrics(lower) || IsApi(lower)) {
    DispatchMachineInterface(kernel, context, request, response, routes);
    return;
  }
  if (RefuseAccess(kernel, request.UserName(), request.Password(), request.ClientAddress(), request.Source().host,
                   response))
    return;
  const std::string& method = request.Method();
  if (method != "GET" && method != "HEAD" && method != "POST") {
    response.SetStatus(405);
    response.AddHeader("Allow", kAllowedMethods);
    response.SetContentType("text/html");
    response.SetContentText(ErrorPageText(response.Reason()));
    return;
  }
  if (IsMainPage(request)) {
    if (routes.mainPage) {
      routes.mainPage(context, request, response);
      return;
    }
    ServeStaticFile(context, request, response);
    return;
  }
  if (!request.Param("CANCEL").empty()) {
    RedirectPage(request, response, "main");
    return;
  }
  if (const Route* route = MatchRoute(routes, lower)) {
    // The one place where state-changing routes are guarded against pages of other web sites.
    if (route->effect != RouteEffect::kReadOnly && IsCrossSite(request.Source())) {
      response.SetStatus(403);
      response.SetContentType("text/html");
      response.SetContentText(CrossSiteRefusedText());
      return;
    }
    // An operation acts on POST only; a safe request is shown what it would do.
    if (route->effect == RouteEffect::kActs && !request.IsPost()) {
      if (route->onGet) route->onGet(context, request, response);
      else {
        response.SetStatus(405);
        response.AddHeader("Allow", "POST");
      }
      return;
    }
    if (route->handler) {
      route->handler(context, request, response);
      return;
    }
  }
  // No route, or a known route whose page is not available: the client download or a plain file.
  if (lower.find("/orlclient.exe") != std::string::npos) {
    SendClientDownload(context, request, response);
    return;
  }
  ServeStaticFile(context, request, response);
}

HttpAnswer HandleRequest(TVTKernel& kernel, HttpIncomingRequest& http, const WebRoutes& routes) {
  WebResponse response;
  std::string newSession;
  try {
    WebRequest request = WebRequest::FromHttp(http, kernel.Sessions());
    try {
      Dispatch(kernel, request, response, routes);
    } catch (const HttpError&) {
      throw;
    } catch (const std::exception& e) {
      response = WebResponse();
      response.SetStatus(500);
      response.SetContentType("text/plain");
      response.SetContentText(e.what());
    } catch (...) {
      response = WebResponse();
      response.SetStatus(500);
      response.SetContentType("text/plain");
      response.SetContentText("Internal Server Error");
    }
    newSession = request.NewSessionId();
  } catch (const HttpError& e) {
    // The request was not read to its end: the connection cannot carry another one.
    response = WebResponse();
    response.SetStatus(e.Status());
    response.SetContentText(ErrorPageText(response.Reason()));
    response.SetCloseConnection();
  } catch (const std::exception&) {
    // The request could not be read.
    response = WebResponse();
    response.SetStatus(400);
    response.SetContentText(ErrorPageText(response.Reason()));
    response.SetCloseConnection();
  }
  if (!newSession.empty())
    response.AddHeader("Set-Cookie",
                       std::string(HttpSessionStore::kCookieName) + "=" + newSession + "; Path=/; HttpOnly; SameSite=Lax" +
                           (http.secure ? "; Secure" : ""));
  HttpAnswer answer = FinishAnswer(response, http);
  answer.afterSend = response.TakeAfterSend();
  return answer;
}

}  // namespace orl
