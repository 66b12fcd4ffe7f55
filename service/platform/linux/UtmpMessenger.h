#pragma once

#include <string>
#include <vector>

#include "service/platform/Messenger.h"

namespace orl {

// Network messages on this machine: the text is written to every terminal at which the named user
// is logged in, as the login records (utmp) list them, the way write(1) does — control characters
// shown as ^X, terminals with messages switched off (mesg n) left alone. Only terminals owned by that
// user receive anything. Any thread; keeps no state between calls.
class UtmpMessenger : public Messenger {
 public:
  // utmpFile: the login records; deviceFolder: where terminal lines live, ending with "/".
  explicit UtmpMessenger(std::string utmpFile = "/var/run/utmp", std::string deviceFolder = "/dev/",
                         int writeTimeoutMs = 2000);

  // Writes text to every terminal of user name. Returns "" when at least one terminal received it,
  // else the system's text for the error: "No such device or address" when name has no terminal,
  // "Permission denied" when every terminal refuses messages, or the text of the failing write.
  std::string Send(const std::string& name, const std::string& text) override;

  // Terminal lines ("pts/3", "tty1") at which user name is logged in; empty when none or when the
  // records cannot be read.
  std::vector<std::string> TerminalsOf(const std::string& name) const;

  // The text as it is written to a terminal: each line ending as CR LF, control characters other than
  // tab as ^X (DEL as ^?), framed by a leading CR LF with a bell and a closing CR LF.
  static std::string TerminalText(const std::string& text);

 private:
  // "" when written, else the system's text.
  std::string WriteToTerminal(const std::string& line, unsigned uid, const std::string& text) const;

  std::string utmpFile_;
  std::string deviceFolder_;
  int writeTimeoutMs_;
};

}  // namespace orl
