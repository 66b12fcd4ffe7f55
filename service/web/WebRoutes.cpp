#include "service/web/WebRoutes.h"

#include "service/web/ChartPages.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/HelpPages.h"
#include "service/web/TestEditorPage.h"

namespace orl {

bool RouteMatches(const Route& route, const std::string& lowerPath) {
  const std::string& pattern = route.pattern;
  switch (route.match) {
    case RouteMatch::kExact: return lowerPath == pattern;
    case RouteMatch::kPrefix: return lowerPath.compare(0, pattern.size(), pattern) == 0;
    case RouteMatch::kHelpPage:
      return lowerPath.compare(0, pattern.size(), pattern) == 0 && lowerPath.find(".htm", 1) != std::string::npos;
  }
  return false;
}

const Route* MatchRoute(const WebRoutes& routes, const std::string& lowerPath) {
  for (const Route& route : routes.table)
    if (RouteMatches(route, lowerPath)) return &route;
  return nullptr;
}

WebRoutes DefaultRoutes() {
  // A page of a later part of the web interface is plugged in by naming its function in its row
  // (and the main page in mainPage).
  WebRoutes routes;
  routes.mainPage = nullptr;  // main status page
  routes.table = {
      {"/toggleservice", RouteMatch::kPrefix, &ToggleService},
      {"/settings", RouteMatch::kExact, nullptr},           // settings page
      {"/savesettings", RouteMatch::kPrefix, nullptr},      // store the settings
      {"/popupaction", RouteMatch::kPrefix, nullptr},       // picker of the action editor
      {"/popup", RouteMatch::kPrefix, nullptr},             // picker of the test editor
      {"/about", RouteMatch::kPrefix, nullptr},             // about page
      {"/help/", RouteMatch::kHelpPage, &HelpPage},
      {"/restart", RouteMatch::kPrefix, nullptr},           // restart notice
      {"/connection", RouteMatch::kPrefix, &TestEditor},
      {"/deleteconnection", RouteMatch::kPrefix, nullptr},  // delete a test or folder
      {"/actionlist", RouteMatch::kPrefix, nullptr},        // action list of a test
      {"/action", RouteMatch::kPrefix, nullptr},            // action editor
      {"/deleteaction", RouteMatch::kPrefix, nullptr},      // delete an action
      {"/folder", RouteMatch::kPrefix, nullptr},            // folder editor
      {"/savefolder", RouteMatch::kPrefix, nullptr},        // store a folder
      {"/toggleconnection", RouteMatch::kPrefix, &ToggleConnection},
      {"/copytest", RouteMatch::kPrefix, nullptr},          // copy one test
      {"/copylotsatests", RouteMatch::kPrefix, nullptr},    // copy one test many times
      {"/checknow", RouteMatch::kPrefix, &CheckNowOperation},
      {"/checkallnow", RouteMatch::kPrefix, &CheckAllNow},
      {"/cleareverything", RouteMatch::kExact, &ClearEverything},
      {"/downloadarea", RouteMatch::kPrefix, &DownloadArea},
      {"/clearchartdata", RouteMatch::kPrefix, &ClearChartData},
      {"/bigimage", RouteMatch::kPrefix, &BigDetailImage},
      {"/bigdaimage", RouteMatch::kPrefix, &BigDailyAvailabilityImage},
      {"/bigconimage", RouteMatch::kPrefix, &BigContinuityImage},
      {"/bigpieimage", RouteMatch::kPrefix, &BigPieImage},
      {"/clearallchartdata", RouteMatch::kPrefix, &ClearAllChartData},
      {"/threadinfo", RouteMatch::kPrefix, &ThreadInfo},
  };
  return routes;
}

}  // namespace orl
