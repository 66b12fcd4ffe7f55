#pragma once

// The folders of the JSON API ("/api/v1/folders…"). Writes store as the folder editor and the delete
// page do. A GUID that names no folder is 404. Request threads.
namespace orl {

struct ApiCall;

// GET /folders: every folder (GUID, NAME) in list order.
void ApiListFolders(ApiCall& call);
// POST /folders: a new folder ("New Folder" unless NAME is given). 201 with the folder.
void ApiCreateFolder(ApiCall& call);
// GET /folders/{guid}.
void ApiGetFolder(ApiCall& call);
// PUT /folders/{guid}: renames the folder.
void ApiUpdateFolder(ApiCall& call);
// DELETE /folders/{guid}: its tests move to the top level, as on the delete page. 204.
void ApiDeleteFolder(ApiCall& call);

}  // namespace orl
