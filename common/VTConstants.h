#pragma once

#include <optional>
#include <string>
#include <vector>

// Fixed names of the system: test kinds, action types, fail conditions, states and registry keys.
namespace orl {

inline constexpr int kFolderKind = -1;
inline constexpr int kTestKindCount = 21;    // kinds 0..20
inline constexpr int kActionTypeCount = 9;   // types 0..8

inline constexpr const char* kProductKey = "Software\\YAR Software, Inc.\\Orbeline";
inline constexpr const char* kSettingsKey = "Software\\YAR Software, Inc.\\Orbeline\\Settings";
inline constexpr const char* kLegacyImportMarker = "converted2_1";

// Display name of a test kind ("Disk Space", "HTTP", ...; TestKindTable); empty for an unknown kind.
std::string TestKindName(int kind);

// Captions of a kind's fail conditions, indexed by FAILCON; empty for an unknown kind.
const std::vector<std::string>& FailConditionCaptions(int kind);

// Caption of one fail condition; empty when the kind or code is unknown.
std::string FailConditionCaption(int kind, int failcon);

// Display name of an action type ("Send Email", ...); empty for an unknown type.
std::string ActionTypeName(int type);

// The action type named by text: its name or a former one ("Send NET SEND"), letter case free; none
// for anything else. Any thread.
std::optional<int> ActionTypeFromName(const std::string& text);

// Name of a test state: 0 "Available", 1 "Pending Notification", 2 "Unavailable", 3 "Not Monitoring".
std::string StateName(int state);

// True for the kinds whose run switches to a local account (TestKindTable: KindAccount::kRunAs).
bool KindRunsUnderAccount(int kind);

}  // namespace orl
