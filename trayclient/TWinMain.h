#pragma once

#include <QDateTime>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "desktop/AutostartEntry.h"
#include "trayclient/ClientSettingsStore.h"
#include "trayclient/TClientPoller.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace orl::client {

class TSoundPlayer;

// The options window, which also owns the tray icon and its menu. It shows what the poller finds (tray
// icon, hint, sound, browser) and writes every change of a control to the settings at once. Closing it
// only hides it and polls. Main thread only.
class TWinMain : public QWidget {
  Q_OBJECT
 public:
  // autostart: the client's entry (ClientAutostartEntry); programPath: the running program, written into it.
  // trayAvailable: whether the desktop has a system tray (the real check unless a test hands in its own).
  TWinMain(const ClientSettingsStore& store, AutostartEntry autostart, QString programPath, TSoundPlayer& sound,
           std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable);

  // Loads the settings, puts the icon into the tray, polls at once and starts the 30-second timer. Without
  // a system tray the window opens and says why, so the client never runs unseen.
  void StartUp();
  // The text that explains why the window is open without a tray; empty while a tray is there.
  QString TrayNote() const;
  // The reason the last poll failed as the window shows it; empty after a poll that succeeded.
  QString PollError() const;

  QMenu& TrayMenu() { return *menu_; }
  // The tray menu's action with exactly this text, or nullptr.
  QAction* MenuAction(const QString& text) const;
  QPushButton& CloseButton() { return *closeButton_; }
  TClientPoller& Poller() { return poller_; }
  // The menu item "Acknowledge Alarm".
  QAction& AcknowledgeAction() { return *acknowledge_; }

 signals:
  // A tray state was shown with this hint.
  void stateShown(int state, const QString& hint);
  // A sound was started (the chosen file as set; blank means alert.wav).
  void soundStarted(const QString& file);
  // The default browser was asked to open url.
  void urlOpened(const QString& url);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void BuildTray();
  void ShowSettings(const TClientSettings& s);
  void UpdateControls();
  void ChangeIcon(int state, const QDateTime& attempt);
  void OnPollFinished(const PollOutcome& outcome, const QDateTime& attempt, const QString& error);
  void OpenUrl(const QString& url);
  void ShowOptions();
  void SetStartup(bool on);
  void Write(const char* name, const QVariant& value);
  void ChooseSoundFile();

  const ClientSettingsStore& store_;
  AutostartEntry autostart_;
  QString programPath_;
  TSoundPlayer& sound_;
  TClientPoller poller_;
  bool exiting_ = false;

  std::vector<QIcon> icons_;
  std::vector<QIcon> frames_;
  int frame_ = 0;
  QTimer animation_;
  QSystemTrayIcon* tray_;
  QMenu* menu_;
  QAction* acknowledge_ = nullptr;

  QLineEdit* server_;
  QSpinBox* port_;
  QCheckBox* startup_;
  struct Tab {
    QCheckBox* notify;
    QRadioButton* once;
    QRadioButton* periodically;
  };
  Tab bad_{}, medium_{}, good_{};
  QCheckBox* notifySound_;
  QLineEdit* soundFile_;
  QToolButton* browse_;
  QCheckBox* notifyBrowser_;
  QPushButton* closeButton_;
  QLabel* trayNote_;
  QLabel* pollError_;
  std::function<bool()> trayAvailable_;
};

}  // namespace orl::client
