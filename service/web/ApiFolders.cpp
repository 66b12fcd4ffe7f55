/*
 * Serves the folder resource on the shared test list, where folders are the records whose
 * IsFolder() holds. Handlers for a single folder start with FindFolder; when it returns null the
 * 404 has already been answered and they just return. Create and update run ReadApiBody,
 * ApplyFolderJson and StoreFolder in that order, so a faulty body is answered before anything is
 * stored.
 */
#include "service/web/ApiFolders.h"

#include <memory>

#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/web/ApiReply.h"
#include "service/web/FolderPages.h"
#include "service/web/PageContext.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using json = nlohmann::json;
using Record = std::shared_ptr<TServerConnection>;

// The folder of the call's path; null (and 404 answered) when the GUID names no folder.
Record FindFolder(ApiCall& call) {
  const Record record = call.context.Tests().FindLast(call.id);
  // A test's GUID under /folders gets the same 404 as an unknown GUID.
  if (!record || !record->Read([](const TestFields& t) { return t.IsFolder(); })) {
    SendApiFault(call.response, {404, "No folder has the GUID " + call.id, ""});
    return nullptr;
  }
  return record;
}

}  // namespace

void ApiListFolders(ApiCall& call) {
  json out = json::array();
  for (const Record& record : call.context.Tests().Snapshot()) {
    const TestFields t = record->Get();
    if (t.IsFolder()) out.push_back(FolderToJson(t));
  }
  SendApiJson(call.response, 200, out);
}

void ApiCreateFolder(ApiCall& call) {
  json body;
  if (!ReadApiBody(call, body)) return;
  TestFields fields;
  fields.NAME = "New Folder";  // the folder editor's name for a new folder
  if (auto fault = ApplyFolderJson(body, fields)) {
    SendApiFault(call.response, *fault);
    return;
  }
  // The empty GUID asks for a new record. It is read back because Location needs its GUID, which
  // fields does not hold.
  const Record record = StoreFolder(call.context, "", fields.NAME);
  const TestFields t = record->Get();
  call.response.AddHeader("Location", "/api/v1/folders/" + t.GUID);
  SendApiJson(call.response, 201, FolderToJson(t));
}

void ApiGetFolder(ApiCall& call) {
  if (const Record record = FindFolder(call)) SendApiJson(call.response, 200, FolderToJson(record->Get()));
}

void ApiUpdateFolder(ApiCall& call) {
  const Record record = FindFolder(call);
  if (!record) return;
  json body;
  if (!ReadApiBody(call, body)) return;
  // A working copy: a fault in the body leaves the stored folder unchanged.
  TestFields fields = record->Get();
  if (auto fault = ApplyFolderJson(body, fields)) {
    SendApiFault(call.response, *fault);
    return;
  }
  // Another request may delete the folder after FindFolder found it, so a null result is a 404
  // too.
  if (!StoreFolder(call.context, fields.GUID, fields.NAME)) {
    SendApiFault(call.response, {404, "No folder has the GUID " + call.id, ""});
    return;
  }
  SendApiJson(call.response, 200, FolderToJson(record->Get()));
}

void ApiDeleteFolder(ApiCall& call) {
  const Record record = FindFolder(call);
  if (!record) return;
  DeleteRecord(call.context, record);
  SendApiNoContent(call.response);
}

}  // namespace orl
