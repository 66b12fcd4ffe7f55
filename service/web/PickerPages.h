#pragma once

#include <string>
#include <vector>

#include "service/web/Html.h"

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// Which list a picker pop-up offers.
enum class PickerList {
  kNone,              // no title, no rows
  kServers,           // the servers of the network
  kEventLogs,         // a machine's event logs
  kServices,          // a machine's services (display names)
  kPerformanceObjects,
  kPerformanceInstances,
  kPerformanceCounters,
  kAutoFields,        // the tags an action message may contain
};

// What one pop-up shows: the list and the field of the opener's form "mainform" that a click fills.
struct PickerChoice {
  PickerList list = PickerList::kNone;
  std::string field;      // the form field written; empty: none
  bool append = false;    // the choice is appended to "DETAIL" instead of written
};

// One entry of the auto-field list: the tag inserted and the text shown.
struct AutoField {
  const char* tag;
  const char* text;
};
// The seven auto-fields in the order the action picker lists them.
const std::vector<AutoField>& AutoFields();

// The choice of the test editor's picker for a kind code and a list number ("getType", "getTarget").
PickerChoice TestPickerChoice(int kind, int target);
// The choice of the action editor's picker for an action type code and a list number.
PickerChoice ActionPickerChoice(int actionType, int target);

// The whole pop-up page for a choice and the entries read for it (ignored for kNone and kAutoFields),
// every line ended by CR LF. Entries are escaped for the script call and for the link text, so a name
// with quotes or markup is shown and written as it is. Pure; any thread.
Html BuildPickerPage(const PickerChoice& choice, const std::vector<std::string>& entries);

// "/popup": the test editor's picker. Reads the list of "getAddress" (blank: this machine) under the
// account of "getUsername"/"getPassword" (or the default account of the settings), or the network's
// servers; a list that cannot be read is shown empty. A password field's placeholder stands for the
// stored password of the test named by "GUID". Request thread; the account switch ends before the
// page is finished.
void TestPicker(PageContext& context, WebRequest& request, WebResponse& response);

// "/popupaction": the action editor's picker: servers, the services of "getPassField1", or the
// auto-fields. The placeholder password stands for the stored password of the action named by "GUID".
// Request thread.
void ActionPicker(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
