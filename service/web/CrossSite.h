#pragma once

#include <string>

#include "service/web/WebRequest.h"

// The guard of the routes that change state. Browsers send the Basic credentials with every request
// to the service, also one that a page of another web site makes (a link, a form, an image), so such
// a request must not be able to switch, run, store or delete anything. Pure functions; any thread.
namespace orl {

// Whether the browser marks the request as coming from another site: a "Sec-Fetch-Site" other than
// "same-origin" or "none"; without that header, an "Origin" or "Referer" that names another scheme,
// host or port than the request's "Host" (or that cannot be read, or "null"). A request with none of
// these headers (scripts, the tray client) is not cross-site.
bool IsCrossSite(const RequestSource& source);

// The body of the 403 answer to a refused cross-site request.
std::string CrossSiteRefusedText();

}  // namespace orl
