#pragma once

namespace orl {

struct ApiCall;

// GET /tests/{guid}/maintenance and /folders/{guid}/maintenance: the owner's windows
// (MaintenanceWindow schema: GUID, KIND "oneoff"/"weekly", FROM, TO, DAYS, START, LENGTH, NOTE).
void ApiListMaintenance(ApiCall& call);
// POST: a new window from the body's members, checked as the maintenance page checks its form
// (422 naming the member at fault). 201 with the window.
void ApiCreateMaintenance(ApiCall& call);
// DELETE .../maintenance/{actionGuid}: deletes that window of the owner. 204; 404 when it has none.
void ApiDeleteMaintenance(ApiCall& call);

}  // namespace orl
