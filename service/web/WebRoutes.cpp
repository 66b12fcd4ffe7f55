#include "service/web/WebRoutes.h"

#include "service/web/ActionPages.h"
#include "service/web/ApiTokenPages.h"
#include "service/web/ApiRouter.h"
#include "service/web/ChartPages.h"
#include "service/web/ConfirmPages.h"
#include "service/web/DetailReportPage.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/FolderPages.h"
#include "service/web/MaintenancePages.h"
#include "service/web/HelpPages.h"
#include "service/web/MainPage.h"
#include "service/web/MetricsPage.h"
#include "service/web/SettingsPages.h"
#include "service/web/StatusJson.h"
#include "service/web/PickerPages.h"
#include "service/web/RestartPages.h"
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
  routes.metrics = &MetricsPage;
  routes.api = &HandleApiRequest;
  // A row that saves, deletes, copies or switches anything acts only on POST; one that only runs tests
  // acts on GET too. The dispatcher refuses either to requests from other web sites, whatever the
  // handler does; GET and HEAD of an acting row get its onGet answer instead of its handler.
  constexpr RouteEffect kForm = RouteEffect::kChangesState;
  constexpr RouteEffect kActs = RouteEffect::kActs;
  constexpr RouteEffect kRuns = RouteEffect::kRunsTests;
  routes.table = {
      {"/toggleservice", RouteMatch::kPrefix, &ToggleService, kActs, &ConfirmToggleService},
      {"/settings", RouteMatch::kExact, &SettingsPage},                                      // settings page
      {"/savesettings", RouteMatch::kPrefix, &SaveSettingsPage, kActs, &ShowSettingsForm},  // store the settings
      {"/apitokens", RouteMatch::kExact, &ApiTokensPage, kForm},  // API tokens: list, create on POST
      {"/revokeapitoken", RouteMatch::kExact, &RevokeApiTokenPage, kActs, &ConfirmRevokeApiToken},
      {"/popupaction", RouteMatch::kPrefix, &ActionPicker},  // before "/popup", a prefix of it
      {"/popup", RouteMatch::kPrefix, &TestPicker},
      {"/about", RouteMatch::kPrefix, &AboutPage},
      {"/help/", RouteMatch::kHelpPage, &HelpPage},
      {"/restart", RouteMatch::kPrefix, &RestartPage, kActs, &ConfirmRestart},  // restarts the service
      {"/connection", RouteMatch::kPrefix, &TestEditor, kForm},  // test editor: saves and runs tests
      {"/deleteconnection", RouteMatch::kPrefix, &DeleteConnection, kForm},
      {"/actionlist", RouteMatch::kPrefix, &ActionListPage},        // action list of a test
      {"/action", RouteMatch::kPrefix, &ActionEditor, kForm},       // action editor (saves actions)
      {"/deleteaction", RouteMatch::kPrefix, &DeleteActionPage, kForm},  // delete an action
      {"/folder", RouteMatch::kPrefix, &FolderEditor},
      {"/maintenance", RouteMatch::kExact, &MaintenancePage, kForm},  // windows of a test or folder
      {"/savefolder", RouteMatch::kPrefix, &SaveFolder, kActs, &ShowFolderForm},
      {"/toggleconnection", RouteMatch::kPrefix, &ToggleConnection, kActs, &ConfirmToggleConnection},
      {"/copytest", RouteMatch::kPrefix, &CopyTestOperation, kActs, &ConfirmCopyTest},
      {"/copylotsatests", RouteMatch::kPrefix, &CopyLotsaTests, kActs, &ConfirmCopyTest},
      {"/checknow", RouteMatch::kPrefix, &CheckNowOperation, kRuns},
      {"/checkallnow", RouteMatch::kPrefix, &CheckAllNow, kRuns},
      {"/cleareverything", RouteMatch::kExact, &ClearEverything, kActs, &ConfirmClearAllChartData},
      {"/downloadarea", RouteMatch::kPrefix, &DownloadArea},
      {"/clearchartdata", RouteMatch::kPrefix, &ClearChartData, kActs, &ConfirmClearChartData},
      {"/bigimage", RouteMatch::kPrefix, &BigDetailImage},
      {"/bigdaimage", RouteMatch::kPrefix, &BigDailyAvailabilityImage},
      {"/bigconimage", RouteMatch::kPrefix, &BigContinuityImage},
      {"/bigpieimage", RouteMatch::kPrefix, &BigPieImage},
      {"/clearallchartdata", RouteMatch::kPrefix, &ClearAllChartData, kActs, &ConfirmClearAllChartData},
      {"/threadinfo", RouteMatch::kPrefix, &ThreadInfo},
      // The test menu's reports: the detail report (page or CSV) and the big charts under their menu names.
      {"/detailreport", RouteMatch::kPrefix, &DetailReport},
      {"/dailyavailabilitychart", RouteMatch::kPrefix, &BigDailyAvailabilityImage},
      {"/availabilitypercentagechart", RouteMatch::kPrefix, &BigPieImage},
      {"/testcontinuitychart", RouteMatch::kPrefix, &BigContinuityImage},
      {"/testdetailchart", RouteMatch::kPrefix, &BigDetailImage},
      {"/status.json", RouteMatch::kExact, &StatusJsonPage},  // what the open main page changes in place
  };
  return routes;
}

}  // namespace orl
