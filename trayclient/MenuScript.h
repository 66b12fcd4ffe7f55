#pragma once

#include <QObject>
#include <QStringList>

namespace orl::client {

class TWinMain;

// Drives the program from its command line (--run-menu), for tests and for trying it out without a
// tray: after the first poll it triggers the listed tray menu items in order ("Close" closes the options
// window), waiting for every poll an item starts, and reports on stdout what the program shows:
//   state <n>: <first hint line>     a tray state was shown
//   sound [<file>]                   a sound was started (without a file: alert.wav)
//   poll acknowledge=<0|1>           a poll ended; whether "Acknowledge Alarm" is enabled
//   open <url>                       the browser was asked to open url (not opened in this mode)
//   menu <item> acknowledge=<0|1>    an item was triggered; whether "Acknowledge Alarm" is enabled
// An item that is not in the menu ends the program with exit code 2. Main thread only.
class MenuScript : public QObject {
  Q_OBJECT
 public:
  MenuScript(TWinMain& window, QStringList items);

 public slots:
  // The URL handler of this mode: reports the URL instead of opening it.
  void RecordUrl(const QUrl& url);

 private:
  void Next();

  TWinMain& window_;
  QStringList items_;
  bool started_ = false;
};

}  // namespace orl::client
