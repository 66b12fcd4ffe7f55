#pragma once

#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <string>

#include "controller/DatabaseCompaction.h"
#include "controller/ServiceControl.h"
#include "desktop/AutostartEntry.h"

class QAction;

namespace orl {

// The controller's tray icon and menu. It has no window: the icon's menu starts and stops the service,
// switches the start at log-on, compacts the database and ends the program. The work is done by
// ServiceControl, AutostartEntry and DatabaseCompaction; this class shows their results. Everything
// runs on the user-interface thread and blocks it while it waits, as a menu action of this program
// does.
//
// Scripted mode (for tests and diagnosis): the given actions ("popup", "startup", "start", "stop",
// "compact", "exit") run one after the other once the program has started; each prints the menu's
// state to standard output, and messages are printed there instead of shown as dialogs.
class TWinMain : public QObject {
  Q_OBJECT

 public:
  TWinMain(ServiceControl& service, AutostartEntry& autostart, DatabaseCompaction& compaction,
           std::string programPath, QStringList script = {});

  // The menu handlers.
  void PopupMenu1Popup();
  void miRunAtStartupClick();
  void miStartClick();
  void miStopClick();
  void miCompactClick();
  void miExitClick();

  // Shows an error dialog with an OK button (or prints it in scripted mode).
  void ShowError(const std::string& text, const std::string& detail);
  bool Scripted() const { return scripted_; }

 private:
  void CloseTimerTimer();
  void RunNextScriptStep();
  void PrintState(const QString& action) const;

  ServiceControl& service_;
  AutostartEntry& autostart_;
  DatabaseCompaction& compaction_;
  std::string programPath_;
  QStringList script_;
  bool scripted_;

  QMenu PopupMenu1;  // declared first: it outlives the icon that shows it
  QSystemTrayIcon tiMain;
  QAction* miRunAtStartup;
  QAction* miStart;
  QAction* miStop;
  QAction* miCompact;
  QAction* miExit;
  QTimer CloseTimer;
};

}  // namespace orl
