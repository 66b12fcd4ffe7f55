/*
 * Lists, creates and deletes the maintenance windows of one owner, with the same handlers serving
 * tests and folders. FindOwner tells the two apart by the request path and answers 404 itself. A
 * body is flattened to text fields, so that MaintenanceWindowFromFields can check it like form
 * input. Each change goes to MaintenanceWindowStore first, and ReloadMaintenance follows only once
 * that has succeeded; store exceptions become a 500 with their text.
 */
#include "service/web/ApiMaintenance.h"

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "service/core/MaintenanceWindowStore.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/web/ApiReply.h"
#include "service/web/MaintenanceForm.h"
#include "service/web/MaintenancePages.h"
#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using json = nlohmann::json;

// The members a body may contain, and also the order in which MemberOf searches a problem text.
const char* const kMembers[] = {"KIND", "FROM", "TO", "DAYS", "START", "LENGTH", "NOTE"};

// The owner of the call's path: a test under /tests, a folder under /folders. False (404 answered)
// when the GUID names none of that kind.
bool FindOwner(ApiCall& call, std::string& guid) {
  const bool folders = call.request.Path().find("/folders/") != std::string::npos;
  const auto record = call.context.Tests().FindLast(call.id);
  // Both sides are booleans, so this refuses a folder's GUID under /tests as well as a test's GUID
  // under /folders.
  if (!record || record->Read([](const TestFields& t) { return t.IsFolder(); }) != folders) {
    SendApiFault(call.response, {404, std::string("No ") + (folders ? "folder" : "test") + " has the GUID " + call.id, ""});
    return false;
  }
  guid = record->GUID();
  return true;
}

// Takes minutes since midnight: 485 gives 485 / 60 = 8 and 485 % 60 = 5, so "08:05".
std::string TimeOfDay(int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60, minute % 60);
  return buf;
}

// Both kinds return the same set of members. Those that do not apply to the kind are empty
// strings, or 0 for LENGTH, so a client can read every member without testing for its presence.
json WindowToJson(const MaintenanceWindow& w) {
  const bool weekly = w.KIND == MaintenanceWindow::kWeekly;
  return json{{"GUID", w.GUID},
              {"KIND", weekly ? "weekly" : "oneoff"},
              {"FROM", weekly ? "" : FormatDateTime(w.FROM_TIME)},
              {"TO", weekly ? "" : FormatDateTime(w.TO_TIME)},
              {"DAYS", weekly ? MaintenanceDaysText(w.DAYS) : ""},
              {"START", weekly ? TimeOfDay(w.START_MINUTE) : ""},
              {"LENGTH", weekly ? w.LENGTH_MINUTES : 0},
              {"NOTE", w.NOTE}};
}

// The name of the member a problem text names ("(FROM)"), empty when none.
std::string MemberOf(const std::string& problem) {
  // The brackets keep short names such as TO from matching inside other words. If a text names
  // several members, the first in kMembers order is returned.
  for (const char* m : kMembers)
    if (problem.find(std::string("(") + m + ")") != std::string::npos) return m;
  return {};
}

}  // namespace

void ApiListMaintenance(ApiCall& call) {
  std::string owner;
  if (!FindOwner(call, owner)) return;
  json out = json::array();
  try {
    // The store is created inside the try, so a failure to set it up is answered like a failed
    // read.
    for (const auto& w : MaintenanceWindowStore(call.context.Database()).OfOwner(owner)) out.push_back(WindowToJson(w));
  } catch (const std::exception& e) {
    SendApiFault(call.response, {500, std::string("The windows cannot be read: ") + e.what(), ""});
    return;
  }
  SendApiJson(call.response, 200, out);
}

void ApiCreateMaintenance(ApiCall& call) {
  std::string owner;
  if (!FindOwner(call, owner)) return;
  json body;
  if (!ReadApiBody(call, body)) return;
  std::map<std::string, std::string> fields;
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool known = false;
    for (const char* m : kMembers) known = known || it.key() == m;
    if (!known) {
      SendApiFault(call.response, {422, "Unknown member " + it.key(), it.key()});
      return;
    }
    // Integers are accepted beside strings and turned into text: a LENGTH of 90 becomes "90".
    // Booleans, null, fractions, arrays and objects are refused with 422.
    if (it->is_string()) fields[it.key()] = it->get<std::string>();
    else if (it->is_number_unsigned() || it->is_number_integer()) fields[it.key()] = std::to_string(it->get<long long>());
    else {
      SendApiFault(call.response, {422, "The member " + it.key() + " must be a string", it.key()});
      return;
    }
  }
  MaintenanceWindow window;
  std::string problem;
  // A member left out reads as an empty string, so the check cannot tell it from one sent empty.
  const auto field = [&](const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  if (!MaintenanceWindowFromFields(field, owner, window, problem)) {
    SendApiFault(call.response, {422, problem, MemberOf(problem)});
    return;
  }
  try {
    // The GUID comes from the store and must be set before WindowToJson builds the answer.
    window.GUID = MaintenanceWindowStore(call.context.Database()).Add(window);
  } catch (const std::exception& e) {
    SendApiFault(call.response, {500, std::string("The window cannot be stored: ") + e.what(), ""});
    return;
  }
  ReloadMaintenance(call.context);
  SendApiJson(call.response, 201, WindowToJson(window));
}

void ApiDeleteMaintenance(ApiCall& call) {
  std::string owner;
  if (!FindOwner(call, owner)) return;
  bool removed = false;
  try {
    // The path's second GUID, held in actionId, is the window's here. The owner is passed along,
    // and a false result ends in 404 without a reload.
    removed = MaintenanceWindowStore(call.context.Database()).Remove(owner, call.actionId);
  } catch (const std::exception& e) {
    SendApiFault(call.response, {500, std::string("The window cannot be deleted: ") + e.what(), ""});
    return;
  }
  if (!removed) {
    SendApiFault(call.response, {404, "No maintenance window of this owner has the GUID " + call.actionId, ""});
    return;
  }
  ReloadMaintenance(call.context);
  SendApiNoContent(call.response);
}

}  // namespace orl
