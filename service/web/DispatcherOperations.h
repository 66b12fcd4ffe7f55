#pragma once

#include <memory>
#include <string>

#include "service/web/Html.h"

// The short operations the dispatcher performs itself: switching monitoring and single tests,
// running tests at once, resetting statistics, clearing history, the thread-information page and
// the client download. Each runs on its request's thread with the context, the request and the
// response; a route that finds no record leaves the response as it is (200, empty body).
namespace orl {

class PageContext;
class TServerConnection;
class WebRequest;
class WebResponse;

// "/toggleservice": inverts ServiceStatus and stores the settings, writes "Monitoring started." or
// "Monitoring stopped." as a status event of every record, runs all tests now when monitoring is
// on again; redirects to "main". A failing registry write throws (500) before any event is written.
void ToggleService(PageContext& context, WebRequest& request, WebResponse& response);

// "/toggleconnection?GUID=": switches the test on or off with its status event ("Test enabled." /
// "Test disabled."), stores it, runs it now when switched on; redirects to the main page with the
// test selected. No test with that GUID: 404.
void ToggleConnection(PageContext& context, WebRequest& request, WebResponse& response);

// What "/toggleconnection" does, towards a given state: nothing when the test already is in it;
// otherwise the status event, the store and (switched on) a run now. Request threads.
void SwitchTest(PageContext& context, const std::shared_ptr<TServerConnection>& record, bool active);

// "/checknow?selecteditem=": runs that test now (all tests when the parameter is empty); "main".
void CheckNowOperation(PageContext& context, WebRequest& request, WebResponse& response);
// "/checkallnow": runs every test now; "main".
void CheckAllNow(PageContext& context, WebRequest& request, WebResponse& response);

// "/cleareverything": empties the measured values and status events; 200 with an empty body.
void ClearEverything(PageContext& context, WebRequest& request, WebResponse& response);
// "/clearchartdata?selecteditem=": resets the statistics of the first record with that GUID and
// deletes its measured values and events; "main". No test with that GUID: 404.
void ClearChartData(PageContext& context, WebRequest& request, WebResponse& response);
// "/clearallchartdata": resets every record, folders included, then empties all history; "main".
void ClearAllChartData(PageContext& context, WebRequest& request, WebResponse& response);

// The thread-information page's text: worker counts, the utility threads' states and messages, each
// worker's last message and each record's last error (every value escaped).
Html ThreadInfoText(PageContext& context);
// "/threadinfo": the page above, content type "text/HTML".
void ThreadInfo(PageContext& context, WebRequest& request, WebResponse& response);

// Any path containing "/orlclient.exe": the file downloads/orlclient.exe of the template folder, the
// client's Debian package, saved by the browser as "orlclient_amd64.deb".
void SendClientDownload(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
