#pragma once

#include <string>

namespace orl {

// The user's start-at-log-on entry of a program: an XDG autostart file "<name>.desktop" in the user's
// autostart folder. The entry is on exactly when the file exists. The calling thread only.
class AutostartEntry {
 public:
  // folder: the autostart folder (see DefaultFolder); name: the entry's name without ".desktop".
  AutostartEntry(std::string folder, std::string name);

  // "$XDG_CONFIG_HOME/autostart" when that variable holds an absolute path, else
  // "$HOME/.config/autostart" (the account's home folder when HOME is unset).
  static std::string DefaultFolder();

  std::string FilePath() const;
  bool IsOn() const;
  // Writes the entry (atomically: a new file flushed and renamed into place), creating the folder.
  // Throws std::runtime_error with the reason on failure.
  void TurnOn(const std::string& programPath) const;
  // Removes the entry; a missing entry is fine. Throws std::runtime_error on failure.
  void TurnOff() const;

  // The desktop entry text that starts programPath. Throws std::invalid_argument for a path with
  // control characters, which an Exec line cannot carry.
  static std::string DesktopEntry(const std::string& programPath, const std::string& displayName);
  // programPath as one quoted argument of an Exec line ("\"/opt/x y/ORLSC\"").
  static std::string QuotedExec(const std::string& programPath);

 private:
  std::string folder_;
  std::string name_;
};

}  // namespace orl
