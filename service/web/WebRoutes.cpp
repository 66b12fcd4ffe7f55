#include "service/web/WebRoutes.h"

#include "service/web/ActionPages.h"
#include "service/web/ChartPages.h"
#include "service/web/DetailReportPage.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/FolderPages.h"
#include "service/web/HelpPages.h"
#include "service/web/MainPage.h"
#include "service/web/SettingsPages.h"
#include "service/web/PickerPages.h"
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
  // Each row names the function that answers its paths; the main page is mainPage.
  WebRoutes routes;
  routes.mainPage = &MainPage;
  // A row that saves, deletes, copies, switches or runs anything is marked kChangesState: the dispatcher
  // refuses it to requests from other web sites, whatever its handler does.
  constexpr RouteEffect kChanges = RouteEffect::kChangesState;
  routes.table = {
      {"/toggleservice", RouteMatch::kPrefix, &ToggleService, kChanges},
      {"/settings", RouteMatch::kExact, &SettingsPage},             // settings page
      {"/savesettings", RouteMatch::kPrefix, &SaveSettingsPage, kChanges},  // store the settings
      {"/popupaction", RouteMatch::kPrefix, &ActionPicker},  // before "/popup", a prefix of it
      {"/popup", RouteMatch::kPrefix, &TestPicker},
      {"/about", RouteMatch::kPrefix, &AboutPage},
      {"/help/", RouteMatch::kHelpPage, &HelpPage},
      {"/restart", RouteMatch::kPrefix, &RestartPage, kChanges},     // restart notice (restarts the service)
      {"/connection", RouteMatch::kPrefix, &TestEditor, kChanges},  // saves and runs tests
      {"/deleteconnection", RouteMatch::kPrefix, &DeleteConnection, kChanges},
      {"/actionlist", RouteMatch::kPrefix, &ActionListPage},        // action list of a test
      {"/action", RouteMatch::kPrefix, &ActionEditor, kChanges},    // action editor (saves actions)
      {"/deleteaction", RouteMatch::kPrefix, &DeleteActionPage, kChanges},  // delete an action
      {"/folder", RouteMatch::kPrefix, &FolderEditor},
      {"/savefolder", RouteMatch::kPrefix, &SaveFolder, kChanges},
      {"/toggleconnection", RouteMatch::kPrefix, &ToggleConnection, kChanges},
      {"/copytest", RouteMatch::kPrefix, &CopyTestOperation, kChanges},
      {"/copylotsatests", RouteMatch::kPrefix, &CopyLotsaTests, kChanges},
      {"/checknow", RouteMatch::kPrefix, &CheckNowOperation, kChanges},
      {"/checkallnow", RouteMatch::kPrefix, &CheckAllNow, kChanges},
      {"/cleareverything", RouteMatch::kExact, &ClearEverything, kChanges},
      {"/downloadarea", RouteMatch::kPrefix, &DownloadArea},
      {"/clearchartdata", RouteMatch::kPrefix, &ClearChartData, kChanges},
      {"/bigimage", RouteMatch::kPrefix, &BigDetailImage},
      {"/bigdaimage", RouteMatch::kPrefix, &BigDailyAvailabilityImage},
      {"/bigconimage", RouteMatch::kPrefix, &BigContinuityImage},
      {"/bigpieimage", RouteMatch::kPrefix, &BigPieImage},
      {"/clearallchartdata", RouteMatch::kPrefix, &ClearAllChartData, kChanges},
      {"/threadinfo", RouteMatch::kPrefix, &ThreadInfo},
      // The test menu's reports: the detail report (page or CSV) and the big charts under their menu names.
      {"/detailreport", RouteMatch::kPrefix, &DetailReport},
      {"/dailyavailabilitychart", RouteMatch::kPrefix, &BigDailyAvailabilityImage},
      {"/availabilitypercentagechart", RouteMatch::kPrefix, &BigPieImage},
      {"/testcontinuitychart", RouteMatch::kPrefix, &BigContinuityImage},
      {"/testdetailchart", RouteMatch::kPrefix, &BigDetailImage},
  };
  return routes;
}

}  // namespace orl
