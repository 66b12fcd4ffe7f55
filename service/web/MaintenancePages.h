#pragma once

#include <string>

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// Whether the test (or folder) with this GUID lies inside a maintenance window now (its own or one of
// its folders'), by the context's clock. False when the context keeps no windows. Request threads.
bool InMaintenance(const PageContext& context, const std::string& guid);

// Re-reads the windows into the context's calendar after a change. Request threads.
void ReloadMaintenance(PageContext& context);

// "/maintenance?GUID=": "maintenance.orl" with the windows of that test or folder, whether it is in
// maintenance now, and forms to add a one-off or weekly window. A POST with ADD_WINDOW stores the
// window of the form's fields (see MaintenanceWindowFromFields; the days come as checkboxes DAY_0
// (Sunday) … DAY_6) and redirects back; an invalid one is answered 400 with the page and the reason.
// A POST with DELETE_WINDOW=<window GUID> deletes that window of this owner and redirects back (404
// when it has none of that GUID). A GUID that names no record: the "no such test" page (404).
void MaintenancePage(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
