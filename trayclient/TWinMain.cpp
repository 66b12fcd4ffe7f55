/*
 * Shows the options window and the tray icon and acts on the outcome of the polls. Edits go
 * straight to the store; the poller reads them back at its next load, and ShowSettings() puts them
 * into the controls with signals blocked. A poll animates the icon until OnPollFinished() shows
 * the new state and gives sound and browser alerts. After construction StartUp() has to be called:
 * it loads the settings, shows the tray icon and starts the polling.
 */
#include "trayclient/TWinMain.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <string>
#include <tuple>

#include "trayclient/TSoundPlayer.h"
#include "trayclient/TrayStates.h"

namespace orl::client {
namespace {

constexpr const char* kFamilyName = "Orbeline";
constexpr int kFrameMs = 150;

}  // namespace

TWinMain::TWinMain(const ClientSettingsStore& store, AutostartEntry autostart, QString programPath, TSoundPlayer& sound,
                   std::function<bool()> trayAvailable)
    : store_(store),
      autostart_(std::move(autostart)),
      programPath_(std::move(programPath)),
      sound_(sound),
      poller_(store),
      trayAvailable_(std::move(trayAvailable)) {
  // Results of IconImage() index this vector, so they must stay within 0 to 4. It is filled before
  // BuildTray(), which takes icons_[0].
  for (int i = 0; i <= 4; ++i) icons_.emplace_back(QStringLiteral(":/orlclient/state%1.png").arg(i));
  for (int i = 0; i < 8; ++i) frames_.emplace_back(QStringLiteral(":/orlclient/busy%1.png").arg(i));
  setWindowTitle(QStringLiteral("ORL Client"));
  setWindowIcon(icons_[1]);
  // Both calls come before the connections below, whose handlers use tray_, and before any call of
  // UpdateControls(), which needs the window's controls as well as the menu's acknowledge item.
  BuildWindow();
  BuildTray();

  animation_.setInterval(kFrameMs);
  connect(&animation_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    tray_->setIcon(frames_[static_cast<std::size_t>(frame_)]);
  });
  connect(&poller_, &TClientPoller::settingsLoaded, this, &TWinMain::ShowSettings);
  connect(&poller_, &TClientPoller::pollStarted, this, [this] {
    frame_ = 0;
    tray_->setIcon(frames_[0]);
    animation_.start();
  });
  connect(&poller_, &TClientPoller::pollFinished, this, &TWinMain::OnPollFinished);
}

void TWinMain::BuildWindow() {
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(
      QStringLiteral("This utility was built to run in your system tray and notify you when activity is monitored by %1.")
              .arg(QLatin1String(kFamilyName)) +
          QChar(0x00A0) + QLatin1Char(' ') + QStringLiteral("Fill in the appropriate settings below:"),
      this);
  title->setWordWrap(true);
  layout->addWidget(title);
  trayNote_ = new QLabel(this);
  trayNote_->setObjectName(QStringLiteral("trayNote"));
  trayNote_->setWordWrap(true);
  trayNote_->hide();
  layout->addWidget(trayNote_);
  pollError_ = new QLabel(this);
  pollError_->setObjectName(QStringLiteral("pollError"));
  pollError_->setWordWrap(true);
  // The error can contain the server's own reason phrase, which QLabel's automatic detection might
  // otherwise render as rich text.
  pollError_->setTextFormat(Qt::PlainText);
  pollError_->hide();
  layout->addWidget(pollError_);

  auto* general = new QGroupBox(QStringLiteral("General Settings"), this);
  auto* form = new QFormLayout(general);
  server_ = new QLineEdit(general);
  server_->setObjectName(QStringLiteral("server"));
  server_->setReadOnly(true);
  server_->setToolTip(QStringLiteral("Set by the value ServerAddress in ") + store_.FileName());
  form->addRow(QStringLiteral("Server:"), server_);
  port_ = new QSpinBox(general);
  port_->setObjectName(QStringLiteral("port"));
  port_->setRange(1, 65535);
  form->addRow(QStringLiteral("Port:"), port_);
  startup_ = new QCheckBox(QStringLiteral("Run this client at startup."), general);
  startup_->setObjectName(QStringLiteral("startup"));
  form->addRow(startup_);
  layout->addWidget(general);

  auto* tabs = new QTabWidget(this);
  tabs->setUsesScrollButtons(false);
  // Builds one page and stores its controls in tab. The handlers keep the two name pointers, so
  // these must outlive the window; the calls below pass string constants.
  auto makeTab = [&](Tab& tab, const QString& caption, const QString& notifyText, const char* notifyName,
                     const char* repeatName) {
    auto* page = new QWidget(tabs);
    auto* v = new QVBoxLayout(page);
    tab.notify = new QCheckBox(notifyText, page);
    tab.notify->setObjectName(QLatin1String(notifyName));
    tab.once = new QRadioButton(QStringLiteral("Play the sound once."), page);
    tab.once->setObjectName(QLatin1String(repeatName) + QStringLiteral("Once"));
    tab.periodically = new QRadioButton(QStringLiteral("Play the sound periodically."), page);
    tab.periodically->setObjectName(QLatin1String(repeatName));
    auto* group = new QButtonGroup(page);
    group->addButton(tab.once);
    group->addButton(tab.periodically);
    v->addWidget(tab.notify);
    v->addWidget(tab.once);
    v->addWidget(tab.periodically);
    v->addStretch();
    tabs->addTab(page, caption);
    connect(tab.notify, &QCheckBox::toggled, this, [this, notifyName](bool on) {
      Write(notifyName, on);
      UpdateControls();
    });
    // One handler serves both radio buttons: choosing "once" unchecks this one through the group,
    // and its toggled(false) stores the value.
    connect(tab.periodically, &QRadioButton::toggled, this, [this, repeatName](bool on) { Write(repeatName, on); });
  };
  makeTab(bad_, QStringLiteral("Failure Settings"), QStringLiteral("Notify me when a test fails."), kClientNotifyBad,
          kRepeatNotifyBad);
  makeTab(medium_, QStringLiteral("Intermediate Settings"),
          QStringLiteral("Notify me when a test fails and a notification is pending."), kClientNotifyMedium,
          kRepeatNotifyMedium);
  makeTab(good_, QStringLiteral("Success Settings"), QStringLiteral("Notify me when a test passes again."),
          kClientNotifyGood, kRepeatNotifyGood);
  layout->addWidget(tabs);

  auto* method = new QGroupBox(QStringLiteral("Notification Method Settings"), this);
  auto* mv = new QVBoxLayout(method);
  notifySound_ = new QCheckBox(QStringLiteral("Notify me with a sound."), method);
  notifySound_->setObjectName(QLatin1String(kClientNotifySound));
  mv->addWidget(notifySound_);
  auto* fileRow = new QHBoxLayout();
  auto* fileLabel = new QLabel(QStringLiteral("Sound File:"), method);
  soundFile_ = new QLineEdit(method);
  soundFile_->setObjectName(QLatin1String(kClientNotifySoundFile));
  fileLabel->setBuddy(soundFile_);
  browse_ = new QToolButton(method);
  browse_->setText(QStringLiteral("..."));
  browse_->setToolTip(QStringLiteral("Choose a sound file"));
  fileRow->addWidget(fileLabel);
  fileRow->addWidget(soundFile_, 1);
  fileRow->addWidget(browse_);
  mv->addLayout(fileRow);
  notifyBrowser_ = new QCheckBox(
      QStringLiteral("Notify me by opening a browser to the %1 server.").arg(QLatin1String(kFamilyName)), method);
  notifyBrowser_->setObjectName(QLatin1String(kClientNotifyBrowser));
  mv->addWidget(notifyBrowser_);
  layout->addWidget(method);

  auto* buttons = new QDialogButtonBox(this);
  closeButton_ = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  closeButton_->setDefault(true);
  closeButton_->setFocus();

  // setRange() above has moved the value from 0 to 1; connecting only now keeps that 1 out of the
  // stored settings.
  connect(port_, &QSpinBox::valueChanged, this, [this](int port) { Write(kClientPort, port); });
  connect(startup_, &QCheckBox::toggled, this, &TWinMain::SetStartup);
  connect(notifySound_, &QCheckBox::toggled, this, [this](bool on) {
    Write(kClientNotifySound, on);
    UpdateControls();
  });
  // textEdited comes from the user's typing and not from setText(), so filling the field in code
  // writes nothing.
  connect(soundFile_, &QLineEdit::textEdited, this, [this](const QString& text) { Write(kClientNotifySoundFile, text); });
  connect(browse_, &QToolButton::clicked, this, &TWinMain::ChooseSoundFile);
  connect(notifyBrowser_, &QCheckBox::toggled, this, [this](bool on) { Write(kClientNotifyBrowser, on); });
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);
}

// The item texts are also the keys for MenuAction(), "E&xit" with its ampersand included, so
// renaming an item changes what a --run-menu list has to contain.
void TWinMain::BuildTray() {
  menu_ = new QMenu(this);
  menu_->addAction(QStringLiteral("Options..."), this, &TWinMain::ShowOptions);
  menu_->addAction(QStringLiteral("Open Test List..."), this, [this] { OpenUrl(poller_.Settings().StartPageUrl()); });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Check Now"), this, [this] { poller_.PollNow(); });
  menu_->addSeparator();
  acknowledge_ = menu_->addAction(QStringLiteral("Acknowledge Alarm"), this, [this] {
    poller_.Monitor().AcknowledgeAlarm();
    UpdateControls();
  });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("E&xit"), this, [this] {
    // Set before exit(), so that a close event arriving while the program ends is accepted and not
    // turned into a hide and another poll.
    exiting_ = true;
    tray_->hide();
    QCoreApplication::exit(0);
  });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Help"), this, [this] { OpenUrl(poller_.Settings().HelpUrl()); });

  tray_ = new QSystemTrayIcon(icons_[0], this);
  tray_->setContextMenu(menu_);
  tray_->setToolTip(QStringLiteral("ORL Client"));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) OpenUrl(poller_.Settings().StartPageUrl());
  });
}

QAction* TWinMain::MenuAction(const QString& text) const {
  for (QAction* a : menu_->actions())
    if (!a->isSeparator() && a->text() == text) return a;
  return nullptr;
}

void TWinMain::StartUp() {
  poller_.ReloadSettings();
  // An unset trayAvailable_ counts as no tray; calling an empty std::function would throw.
  if (!trayAvailable_ || !trayAvailable_()) {
    std::fprintf(stderr, "ORLClient: no system tray is available; the client shows its window instead.\n");
    trayNote_->setText(QStringLiteral("This desktop has no system tray, so this window stays open to show the state "
                                      "of the tests (in its title). Closing it only minimizes it; the client goes "
                                      "on polling and alerting until the program is ended."));
    // From here on the note being shown marks a run without a tray, which ChangeIcon() and
    // closeEvent() test. They use isHidden(), which stays false for the note even while the window
    // around it is not visible.
    trayNote_->show();
    show();
  }
  tray_->show();
  UpdateControls();
  // Must come before PollNow(): ChangeIcon() stops the animation that the poll starts through
  // pollStarted.
  ChangeIcon(0, QDateTime::currentDateTime());
  poller_.PollNow();
  poller_.Start();
}

void TWinMain::ShowSettings(const TClientSettings& s) {
  // Unblocked, the controls would write the values just loaded back to the store, and startup_
  // would change the autostart entry. Their handlers' calls of UpdateControls() are blocked as
  // well, hence the one at the end.
  const QSignalBlocker b1(port_), b2(startup_), b3(bad_.notify), b4(bad_.periodically), b5(medium_.notify),
      b6(medium_.periodically), b7(good_.notify), b8(good_.periodically), b9(notifySound_), b10(soundFile_),
      b11(notifyBrowser_), b12(bad_.once), b13(medium_.once), b14(good_.once);
  server_->setText(s.ServerAddress);
  // The spin box clamps to its range, so a stored 70000 shows as 65535; with the signals blocked
  // the clamped number is not written back.
  if (port_->value() != s.ClientPort) port_->setValue(s.ClientPort);
  // Only the wanted radio button is checked and its group clears the other; unchecking the checked
  // button of an exclusive group has no effect.
  for (auto [tab, notify, repeat] : {std::tuple{&bad_, s.ClientNotifyBad, s.RepeatNotifyBad},
                                     std::tuple{&medium_, s.ClientNotifyMedium, s.RepeatNotifyMedium},
                                     std::tuple{&good_, s.ClientNotifyGood, s.RepeatNotifyGood}}) {
    tab->notify->setChecked(notify);
    (repeat ? tab->periodically : tab->once)->setChecked(true);
  }
  notifySound_->setChecked(s.ClientNotifySound);
  // The store trims the name, so a blank typed at the end makes the two texts differ; the focus
  // test keeps a timed poll from removing it while the user types.
  if (!soundFile_->hasFocus() && soundFile_->text() != s.ClientNotifySoundFile) soundFile_->setText(s.ClientNotifySoundFile);
  notifyBrowser_->setChecked(s.ClientNotifyBrowser);
  startup_->setChecked(autostart_.IsOn());
  UpdateControls();
}

// The enabled states follow from the monitor's alarm and the check boxes, so code that changes one
// of these has to call this afterwards.
void TWinMain::UpdateControls() {
  acknowledge_->setEnabled(poller_.Monitor().AlarmActive());
  soundFile_->setEnabled(notifySound_->isChecked());
  browse_->setEnabled(notifySound_->isChecked());
  for (Tab* tab : {&bad_, &medium_, &good_}) {
    tab->once->setEnabled(tab->notify->isChecked());
    tab->periodically->setEnabled(tab->notify->isChecked());
  }
}

void TWinMain::ChangeIcon(int state, const QDateTime& attempt) {
  // A running animation would replace the state's icon at its next frame.
  animation_.stop();
  tray_->setIcon(icons_[static_cast<std::size_t>(IconImage(state))]);
  const QString hint = HintText(state, attempt);
  tray_->setToolTip(hint);
  if (!trayNote_->isHidden()) {
    // No tray to show it: the window's title and icon carry the state.
    setWindowTitle(QStringLiteral("ORL Client - ") + hint);
    setWindowIcon(icons_[static_cast<std::size_t>(IconImage(state))]);
  }
  emit stateShown(state, hint);
}

QString TWinMain::TrayNote() const { return trayNote_->isHidden() ? QString() : trayNote_->text(); }

QString TWinMain::PollError() const { return pollError_->isHidden() ? QString() : pollError_->text(); }

void TWinMain::OnPollFinished(const PollOutcome& outcome, const QDateTime& attempt, const QString& error) {
  if (!error.isEmpty()) {
    ChangeIcon(0, attempt);
    // Why the service could not be asked (a refused certificate above all) is shown, not only logged.
    pollError_->setText(QStringLiteral("The last poll failed: ") + error);
    pollError_->show();
    // Comes after ChangeIcon(), which sets the tool tip anew and would drop the error.
    tray_->setToolTip(tray_->toolTip() + QLatin1Char('\n') + error);
    return;
  }
  pollError_->hide();
  pollError_->clear();
  const TClientSettings& s = poller_.Settings();
  if (outcome.playSound) {
    sound_.Play(s.ClientNotifySoundFile);
    emit soundStarted(s.ClientNotifySoundFile.trimmed());
  }
  if (outcome.openBrowser) OpenUrl(s.StartPageUrl());
  // The feed may have set or cleared the alarm. MenuScript's own pollFinished handler, connected
  // later, reads the item's enabled state and relies on this update.
  UpdateControls();
  ChangeIcon(outcome.trayState, attempt);
}

void TWinMain::OpenUrl(const QString& url) {
  emit urlOpened(url);
  QDesktopServices::openUrl(QUrl(url));
}

void TWinMain::ShowOptions() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Sizing comes before the move, because rect() must give the final size. With the area's
    // centre at (960, 540) and a window of 401 by 501, whose own centre is (200, 250), the window
    // moves to (760, 290).
    adjustSize();
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  show();
  raise();
  activateWindow();
}

void TWinMain::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  // The close is refused so that the window and its controls stay in use; hiding or minimizing
  // takes its place.
  event->ignore();
  // Without a tray a hidden window could not be brought back: it only goes to the task bar.
  if (trayNote_->isHidden()) hide();
  else showMinimized();
  // Applies the edits without waiting for the timer, since a poll begins by loading the settings.
  // If a poll is already running, this call does nothing and the edits wait for the next one.
  poller_.PollNow();
}

// Changes the store alone: poller_.Settings() keeps the old value until the next load, so after a
// new port the menu's "Help" still uses the old one until then.
void TWinMain::Write(const char* name, const QVariant& value) {
  if (!store_.Write(name, value))
    std::fprintf(stderr, "ORLClient: the setting %s could not be written to %s\n", name,
                 qPrintable(store_.FileName()));
}

void TWinMain::SetStartup(bool on) {
  std::string error;
  if (!autostart_.Set(on, programPath_.toStdString(), &error)) {
    std::fprintf(stderr, "ORLClient: the start at log-on could not be %s: %s\n", on ? "set up" : "removed",
                 error.c_str());
    // If switching on has failed and no entry exists, an unblocked setChecked(false) would emit
    // toggled and come straight back here as a request to remove the entry.
    const QSignalBlocker block(startup_);
    startup_->setChecked(autostart_.IsOn());
  }
}

void TWinMain::ChooseSoundFile() {
  // The filter "Sound files (*.wav)|*.wav" in this toolkit's notation.
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Sound File"), soundFile_->text(),
                                                    QStringLiteral("Sound files (*.wav)"));
  // An empty name means that the dialog was cancelled, and the present choice stays.
  if (file.isEmpty()) return;
  soundFile_->setText(file);
  // Written explicitly, because setText() does not emit textEdited, the signal that stores typed
  // names.
  Write(kClientNotifySoundFile, file);
}

}  // namespace orl::client
