#pragma once

#include <string>

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// "/metrics": the service's figures in the text exposition format 0.0.4 (MetricsText.h) for
// Prometheus and compatible scrapers. The dispatcher has checked method (GET, HEAD) and access (web
// credentials, an API token, or none with the setting MetricsOpen). Any request thread.
void MetricsPage(PageContext& context, WebRequest& request, WebResponse& response);

// The whole answer as it is now: the tests through the process's one MetricsCache (only changed
// tests are rendered again), the service-wide figures read fresh. Any request thread.
std::string CurrentMetricsText(PageContext& context);

}  // namespace orl
