#pragma once

#include <optional>
#include <string>

namespace orl {

// The user's start-at-log-on entry of a program: an XDG autostart file "<name>.desktop" in the user's
// autostart folder. The entry is on exactly when the file exists. No state is shared between calls:
// any thread, one call per entry at a time.
class AutostartEntry {
 public:
  // What differs between the programs' entries. Comment and icon are single lines of plain text.
  struct Options {
    std::string folder;   // the autostart folder; empty: DefaultFolder(), looked up at every call
    std::string comment;  // the Comment= line; empty: none
    std::string icon;     // the Icon= line; empty: none
  };

  // name: the entry's name without ".desktop"; its part before a '#' is the entry's display name.
  explicit AutostartEntry(std::string name, Options options = {});

  // "$XDG_CONFIG_HOME/autostart" when that variable holds an absolute path, else
  // "$HOME/.config/autostart" (the account's home folder when HOME is unset).
  static std::string DefaultFolder();

  // The folder the entry is in, without a trailing slash.
  std::string Folder() const;
  std::string FilePath() const;
  bool IsOn() const;
  // Writes the entry that starts programPath (atomically: a new file, mode 0644, flushed and renamed into
  // place), creating the folder. Returns false with the reason in *error (when given) on failure or for
  // a program path an Exec line cannot carry; the entry is then as it was.
  bool TurnOn(const std::string& programPath, std::string* error) const;
  // Removes the entry; a missing entry is fine. Returns false with the reason in *error on failure.
  bool TurnOff(std::string* error) const;
  // TurnOn(programPath) when on, else TurnOff: what a "start at log-on" check mark does when clicked.
  // Afterwards IsOn() is the mark to show, also on failure (false with the reason in *error).
  bool Set(bool on, const std::string& programPath, std::string* error) const;

  // The desktop entry text that starts programPath; nullopt for a path QuotedExec refuses.
  std::optional<std::string> DesktopEntry(const std::string& programPath) const;
  // programPath as one quoted argument of an Exec line ("\"/opt/x y/ORLSC\""); nullopt for a path with
  // control characters (line breaks among them), which an Exec line cannot carry.
  static std::optional<std::string> QuotedExec(const std::string& programPath);

 private:
  std::string name_;
  Options options_;
};

}  // namespace orl
