#pragma once

#include <QString>
#include <QVariant>

#include "trayclient/TClientSettings.h"

namespace orl::client {

// The names of the stored values.
inline constexpr const char* kServerAddress = "ServerAddress";
inline constexpr const char* kClientPort = "ClientPort";
inline constexpr const char* kClientNotifyBad = "ClientNotifyBad";
inline constexpr const char* kRepeatNotifyBad = "RepeatNotifyBad";
inline constexpr const char* kClientNotifyMedium = "ClientNotifyMedium";
inline constexpr const char* kRepeatNotifyMedium = "RepeatNotifyMedium";
inline constexpr const char* kClientNotifyGood = "ClientNotifyGood";
inline constexpr const char* kRepeatNotifyGood = "RepeatNotifyGood";
inline constexpr const char* kClientNotifySound = "ClientNotifySound";
inline constexpr const char* kClientNotifySoundFile = "ClientNotifySoundFile";
inline constexpr const char* kClientNotifyBrowser = "ClientNotifyBrowser";
inline constexpr const char* kUseHttps = "UseHttps";
inline constexpr const char* kPinnedFingerprint = "PinnedFingerprint";

// The client's options in the user's settings: organisation "YAR Software, Inc.", application
// "Orbeline" (on Linux the file ~/.config/YAR Software, Inc./Orbeline.conf, or below $XDG_CONFIG_HOME),
// or in a given INI file (tests). Every call opens the settings afresh, so edits made by hand while the
// program runs are seen at the next load. Main thread only (the program has no other).
class ClientSettingsStore {
 public:
  // The user's own settings.
  ClientSettingsStore();
  // The settings kept in the INI file at path.
  explicit ClientSettingsStore(QString path);

  // Reads every value; a missing value is written with its default. A blank server address reads as
  // "localhost", a port that is not a number as 1529. Never fails: unreadable storage gives the defaults.
  TClientSettings Load() const;
  // Writes one value at once (the sound file trimmed). Returns false when the settings file could not be
  // written.
  bool Write(const char* name, const QVariant& value) const;
  // The settings file's path.
  QString FileName() const;

 private:
  QString path_;  // empty: the user's settings
};

}  // namespace orl::client
