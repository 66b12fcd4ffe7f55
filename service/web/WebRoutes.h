#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/web/ApiRight.h"

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// A page or an operation of the web interface, run on the request's thread with the pages' view of
// the service.
using RouteHandler = std::function<void(PageContext& context, WebRequest& request, WebResponse& response)>;
// An answer of the JSON API, run on the request's thread once the request's right was established.
using ApiHandler =
    std::function<void(PageContext& context, WebRequest& request, WebResponse& response, ApiRight right)>;

enum class RouteMatch {
  kPrefix,    // the lower-case path begins with the pattern
  kExact,     // the lower-case path equals the pattern
  kHelpPage,  // begins with the pattern and ".htm" occurs after the path's first character
};

// What a route does to the service, and so which methods may make it act. Every route answers GET,
// HEAD and POST only (405 with "Allow" for any other method). A route that changes state (stores,
// deletes, copies, switches or runs anything) refuses a request that the browser marks as coming from
// another web site (403), so a foreign page cannot use the credentials the browser sends along
// (CrossSite.h). The dispatcher checks this once for every row; pages need no check of their own.
enum class RouteEffect {
  kReadOnly,
  kChangesState,  // a form: GET and HEAD show it; the handler stores only for POST (WebRequest::IsPost)
  kActs,          // an operation: only POST reaches the handler; GET and HEAD get the row's onGet answer
                  // (a confirmation page whose button posts, or the form that posts here)
  kRunsTests,     // runs tests once and changes nothing stored: acts on GET and POST alike
};

struct Route {
  std::string pattern;
  RouteMatch match;
  RouteHandler handler;  // empty: the row only reserves its paths (and guards them by effect); they
                         // are served by the plain file route
  RouteEffect effect = RouteEffect::kReadOnly;
  RouteHandler onGet;    // kActs: the answer to GET and HEAD; it must change nothing
};

// What the dispatcher routes to: the main page ("/" and every path that begins with "/main") and the
// route table in matching order (the first matching row is taken). A plain value.
struct WebRoutes {
  RouteHandler mainPage;  // empty: "/" and "/main…" are served by the plain file route
  std::vector<Route> table;
  // The machine interfaces, under their own access rule (web credentials, an API token, or none for
  // "/metrics" when the settings open it) and with no cross-site rule for token requests. Empty: 404.
  RouteHandler metrics;  // "/metrics": GET and HEAD
  ApiHandler api;        // every path under "/api/v1/", any method
};

// The service's routes.
WebRoutes DefaultRoutes();

// Whether a route's pattern matches the lower-case path.
bool RouteMatches(const Route& route, const std::string& lowerPath);
// The first row of the table that matches the lower-case path; null when none does.
const Route* MatchRoute(const WebRoutes& routes, const std::string& lowerPath);

}  // namespace orl
