/*
 * Turns stored numbers into display names, and action names back into numbers. Test kind answers
 * come from the kind's row in TestKindTable, while action types and states are listed in this
 * code. An unknown number gives an empty result or false instead of an error.
 */
#include "common/VTConstants.h"

#include "common/TestKindTable.h"
#include "common/Text.h"

namespace orl {

std::string TestKindName(int kind) {
  const TestKindInfo* row = TestKindTable::Find(kind);
  return row ? row->name : std::string();
}

const std::vector<std::string>& FailConditionCaptions(int kind) {
  // The function returns a reference, so the empty list for an unknown kind has to outlive the
  // call.
  static const std::vector<std::string> kNone;
  const TestKindInfo* row = TestKindTable::Find(kind);
  return row ? row->failConditions : kNone;
}

std::string FailConditionCaption(int kind, int failcon) {
  const auto& captions = FailConditionCaptions(kind);
  if (failcon < 0 || static_cast<std::size_t>(failcon) >= captions.size()) return {};
  return captions[static_cast<std::size_t>(failcon)];
}

std::string ActionTypeName(int type) {
  static const char* const kNames[] = {"Send Email",        "Message to logged-in users", "Send HTTP Request",
                                       "Write To Local Log File", "Reboot A Machine", "Restart A Service",
                                       "Run Local Batch File", "Send SMS",     "Webhook (JSON)"};
  // kNames is indexed directly, so its entries must stay in type order and number
  // kActionTypeCount.
  if (type < 0 || type >= kActionTypeCount) return {};
  return kNames[type];
}

std::string StateName(int state) {
  switch (state) {
    case 0: return "Available";
    case 1: return "Pending Notification";
    case 2: return "Unavailable";
    case 3: return "Not Monitoring";
    default: return {};
  }
}

std::optional<int> ActionTypeFromName(const std::string& text) {
  const std::string name = Trim(text);
  for (int type = 0; type < kActionTypeCount; ++type)
    if (IEquals(name, ActionTypeName(type))) return type;
  if (IEquals(name, "Send NET SEND")) return StoredValue(ActionType::kNetSend);  // the former name
  return std::nullopt;
}

bool KindRunsUnderAccount(int kind) {
  const TestKindInfo* row = TestKindTable::Find(kind);
  // The null test comes first, as a folder (-1) has no row.
  return row && row->account == KindAccount::kRunAs;
}

}  // namespace orl
