#pragma once

#include <QString>

namespace orl::client {

// The start at log-on of a program: an XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute), whose Exec= line holds the quoted program
// path. The folder is looked up at every call. Any thread.
class AutostartEntry {
 public:
  explicit AutostartEntry(QString name);

  // The entry's file path.
  QString Path() const;
  // True when the entry exists.
  bool Exists() const;
  // Writes the entry (atomically) so that the program at programPath starts at log-on. Returns false with
  // the reason in *error when the file could not be written or the path holds a line break.
  bool Write(const QString& programPath, QString* error) const;
  // Removes the entry; true when it is gone (also when it never existed), else false with *error.
  bool Remove(QString* error) const;

  // The Exec= value for programPath: the path in double quotes, with the characters the desktop entry
  // format reserves escaped.
  static QString ExecValue(const QString& programPath);

 private:
  QString name_;
};

}  // namespace orl::client
