#pragma once

#include <QString>
#include <vector>

#include "trayclient/TClientSettings.h"
#include "trayclient/TConnectionStatus.h"

namespace orl::client {

// What one received feed asks of the program.
struct PollOutcome {
  int trayState = 0;         // the tray state to show (see TrayStates.h)
  bool bad = false;          // a test newly fails
  bool medium = false;       // a test newly became pending
  bool good = false;         // a test newly passes
  bool playSound = false;    // play the sound (the chosen file, else alert.wav)
  bool openBrowser = false;  // open the service's start page
};

// The client's memory of the tests in the status feed: the status list, the poll mark and the repeating
// alarm. It reads one feed body at a time and says what to show and which alerts to give; it does no
// input or output itself. Main thread only.
class TStatusMonitor {
 public:
  // Reads the feed body b with the options s: updates the status list, finds the transitions, sets or
  // clears the alarm and decides sound, browser and tray state. Never fails: a line that is not
  // "GUID,code" counts as a test with code -1.
  PollOutcome DoActions(const QString& b, const TClientSettings& s);
  // Records code c for the test g: an existing entry moves its status to its previous status; a new entry
  // starts with both equal to c. Either way it carries the current poll mark.
  void UpdateConnectionStatus(const QString& g, int c);
  // Ends the repeating alarm until the next alert.
  void AcknowledgeAlarm() { alarmActive_ = false; }

  bool AlarmActive() const { return alarmActive_; }
  bool PollMark() const { return pollMark_; }
  const std::vector<TConnectionStatus>& Statuses() const { return list_; }

  // The code of one feed line's text after the comma: a decimal integer, else -1.
  static int ParseCode(const QString& text);

 private:
  std::vector<TConnectionStatus> list_;
  bool pollMark_ = false;
  bool alarmActive_ = false;
  bool listSeen_ = false;  // a feed with tests has been read (the first one counts failures as new)
};

}  // namespace orl::client
