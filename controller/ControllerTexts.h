#pragma once

// The controller's fixed texts: captions, hints, messages and names.
namespace orl::sc {

inline constexpr const char* kApplicationTitle = "ORL Service Controller";
inline constexpr const char* kServiceName = "ORLWeb";
inline constexpr const char* kServiceDisplayName = "Orbeline";
// Name of the start-up entry: the application title followed by "#Autostart".
inline constexpr const char* kAutostartName = "ORL Service Controller#Autostart";

inline constexpr const char* kRunAtStartupCaption = "Run at startup";
inline constexpr const char* kStartCaption = "Orbeline - Start";
inline constexpr const char* kStopCaption = "Orbeline - Stop ";  // ends with a blank
inline constexpr const char* kCompactCaption = "Compact Databases...";
inline constexpr const char* kExitCaption = "E&xit";

inline constexpr const char* kCouldNotStart = "The Orbeline Service could not be started.";
inline constexpr const char* kCouldNotStop = "The Orbeline Service could not be stopped.";
inline constexpr const char* kCompactFailed = "Compact of database was unsuccessful.";

inline constexpr const char* kProgressCaption = "Compact Database";
// "Packing", a no-break space (U+00A0, UTF-8 C2 A0), then the table name and " table...".
inline constexpr const char* kPackingPrefix = "Packing\xC2\xA0";
inline constexpr const char* kPackingSuffix = " table...";

}  // namespace orl::sc
