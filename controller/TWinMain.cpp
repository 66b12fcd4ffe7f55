/*
 * Joins a tray menu to three workers that control the service, the log-on entry and the
 * compaction, and shows their outcome. The constructor builds and connects the menu, then a
 * one-shot timer does the first status read once the event loop runs and, given a script, starts
 * its steps. Menu clicks and script steps go through the same actions, so both reach the same
 * handlers. The service and compaction handlers end by refreshing the menu from the service's
 * status. During a compaction a view object passes progress to a dialog and, when scripted, to
 * standard output.
 */
#include "controller/TWinMain.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "controller/ControllerTexts.h"
#include "controller/TSCProgressDialog.h"

namespace orl {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The tray image: a blue disc with a white ring, drawn so the program needs no image files.
QIcon TrayImage() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.drawEllipse(1, 1, 30, 30);
  p.setPen(QPen(Qt::white, 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(9, 9, 14, 14);
  // The painter must be finished before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}

// The compaction's dialogs on screen: the progress dialog lives while the tables are packed.
class TrayCompactionView final : public CompactionView {
 public:
  explicit TrayCompactionView(TWinMain& form) : form_(form) {}
  void OpenProgress() override {
    dialog_ = std::make_unique<TSCProgressDialog>();
    dialog_->show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void BeginTable(const std::string& text) override {
    // Ends the previous table's line, if one is open. A scripted line grows as "progress: TEXT 0
    // 12 57 100"; percent_ starts at 0 so that a first report of 0 is not printed twice.
    FinishLine();
    if (dialog_) dialog_->BeginTable(Q(text));
    if (form_.Scripted()) std::printf("progress: %s 0", text.c_str());
    open_ = true;
    percent_ = 0;
  }
  void SetProgress(int percent) override {
    if (dialog_) dialog_->SetPercent(percent);
    if (form_.Scripted() && percent != percent_) std::printf(" %d", percent);
    percent_ = percent;
  }
  void CloseProgress() override {
    FinishLine();
    dialog_.reset();
  }
  void ShowError(const std::string& text, const std::string& detail) override {
    FinishLine();
    form_.ShowError(text, detail);
  }

 private:
  // open_ guards the line break, so a second call, as from ShowError after CloseProgress, prints
  // nothing.
  void FinishLine() {
    if (form_.Scripted() && open_) {
      std::printf("\n");
      std::fflush(stdout);
    }
    open_ = false;
  }
  TWinMain& form_;
  std::unique_ptr<TSCProgressDialog> dialog_;
  bool open_ = false;
  int percent_ = 0;
};

}  // namespace

// scripted_ keeps whether a script was given, since script_ itself is emptied step by step. It is
// declared after script_, so it reads the list already moved in.
TWinMain::TWinMain(ServiceControl& service, AutostartEntry& autostart, DatabaseCompaction& compaction,
                   std::string programPath, QStringList script)
    : service_(service),
      autostart_(autostart),
      compaction_(compaction),
      programPath_(std::move(programPath)),
      script_(std::move(script)),
      scripted_(!script_.isEmpty()) {
  // FormCreate: the icon, the captions, and the check mark from the start-up entry.
  tiMain.setIcon(TrayImage());
  miRunAtStartup = PopupMenu1.addAction(QString::fromUtf8(sc::kRunAtStartupCaption));
  miRunAtStartup->setCheckable(true);
  miRunAtStartup->setChecked(autostart_.IsOn());
  PopupMenu1.addSeparator();
  miStart = PopupMenu1.addAction(QString::fromUtf8(sc::kStartCaption));
  miStop = PopupMenu1.addAction(QString::fromUtf8(sc::kStopCaption));
  PopupMenu1.addSeparator();
  miCompact = PopupMenu1.addAction(QString::fromUtf8(sc::kCompactCaption));
  PopupMenu1.addSeparator();
  miExit = PopupMenu1.addAction(QString::fromUtf8(sc::kExitCaption));
  tiMain.setContextMenu(&PopupMenu1);

  connect(&PopupMenu1, &QMenu::aboutToShow, this, &TWinMain::PopupMenu1Popup);
  // triggered comes from a click or trigger(), not from setChecked(), so the handler can correct
  // the check mark without calling itself again.
  connect(miRunAtStartup, &QAction::triggered, this, &TWinMain::miRunAtStartupClick);
  connect(miStart, &QAction::triggered, this, &TWinMain::miStartClick);
  connect(miStop, &QAction::triggered, this, &TWinMain::miStopClick);
  connect(miCompact, &QAction::triggered, this, &TWinMain::miCompactClick);
  connect(miExit, &QAction::triggered, this, &TWinMain::miExitClick);

  CloseTimer.setInterval(1);
  CloseTimer.setSingleShot(true);
  connect(&CloseTimer, &QTimer::timeout, this, &TWinMain::CloseTimerTimer);
  CloseTimer.start();
  tiMain.show();
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    std::fprintf(stderr, "%s: no system tray is available; the icon shows when a tray appears.\n",
                 sc::kApplicationTitle);
}

void TWinMain::CloseTimerTimer() {
  PopupMenu1Popup();
  if (!scripted_) return;
  PrintState("started");
  QTimer::singleShot(0, this, &TWinMain::RunNextScriptStep);
}

// aboutToShow calls this before the menu appears, so a service changed from elsewhere is seen at
// the next opening.
void TWinMain::PopupMenu1Popup() {
  const auto view = ServiceControl::MenuStateFor(service_.GetServiceStatus());
  if (!view) return;  // the state could not be read: the menu stays as it was
  miStart->setEnabled(view->startEnabled);
  miStop->setEnabled(view->stopEnabled);
  tiMain.setToolTip(Q(view->hint));
}

// Qt has flipped the mark before this runs, so isChecked() is the wanted state. Reading IsOn()
// afterwards puts the mark back when the entry could not be changed.
void TWinMain::miRunAtStartupClick() {
  std::string error;
  if (!autostart_.Set(miRunAtStartup->isChecked(), programPath_, &error)) ShowError(error, "");
  miRunAtStartup->setChecked(autostart_.IsOn());
}

void TWinMain::miStartClick() {
  const std::string message = service_.StartService();
  if (!message.empty()) ShowError(message, "");
  PopupMenu1Popup();
}

void TWinMain::miStopClick() {
  const std::string message = service_.StopService();
  if (!message.empty()) ShowError(message, "");
  PopupMenu1Popup();
}

void TWinMain::miCompactClick() {
  TrayCompactionView view(*this);
  compaction_.Run(view);
  PopupMenu1Popup();
}

void TWinMain::miExitClick() { QApplication::quit(); }

void TWinMain::ShowError(const std::string& text, const std::string& detail) {
  // A dialog would wait for a click and hold up the script.
  if (scripted_) {
    std::printf("message: %s%s%s\n", text.c_str(), detail.empty() ? "" : " | ", detail.c_str());
    std::fflush(stdout);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(sc::kApplicationTitle), Q(text), QMessageBox::Ok);
  if (!detail.empty()) box.setInformativeText(Q(detail));
  box.exec();
}

void TWinMain::PrintState(const QString& action) const {
  std::printf("state: %s start=%d stop=%d startup=%d hint=%s\n", action.toUtf8().constData(), miStart->isEnabled(),
              miStop->isEnabled(), miRunAtStartup->isChecked(), tiMain.toolTip().toUtf8().constData());
  std::fflush(stdout);
}

// Takes one action per pass of the event loop, so the loop gets a turn between steps. An unknown
// name is reported and the script goes on; after the last step the program keeps running unless
// that step was "exit".
void TWinMain::RunNextScriptStep() {
  if (script_.isEmpty()) return;
  const QString action = script_.takeFirst().trimmed();
  if (action == "popup") {
    PopupMenu1Popup();
  } else if (action == "startup") {
    miRunAtStartup->trigger();  // toggles the check mark, then runs the handler
  } else if (action == "start") {
    miStart->trigger();
  } else if (action == "stop") {
    miStop->trigger();
  } else if (action == "compact") {
    miCompact->trigger();
  } else if (action == "exit") {
    // Printed before quitting; the return leaves later actions unrun.
    PrintState(action);
    miExit->trigger();
    return;
  } else {
    std::printf("unknown action: %s\n", action.toUtf8().constData());
  }
  PrintState(action);
  QTimer::singleShot(0, this, &TWinMain::RunNextScriptStep);
}

}  // namespace orl
