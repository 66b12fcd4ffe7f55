/*
 * Paints a small fixed-size progress window from inside a long call that does not return to the
 * event loop. BeginTable names a table and empties the bar, SetPercent then moves it, and the text
 * and value read back come straight from the widgets.
 */
#include "controller/TSCProgressDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "controller/ControllerTexts.h"

namespace orl {

TSCProgressDialog::TSCProgressDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(sc::kProgressCaption));
  setFixedSize(327, 86);
  lDescription = new QLabel(this);
  lDescription->setGeometry(11, 12, 305, 20);
  pbMain = new QProgressBar(this);
  pbMain->setGeometry(11, 40, 305, 22);
  pbMain->setRange(0, 100);
  pbMain->setValue(0);
  // Without a screen the move is skipped. For 327 by 86 pixels rect().center() is (163, 42).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TSCProgressDialog::BeginTable(const QString& text) {
  lDescription->setText(text);
  pbMain->setValue(0);
  repaint();
  // Paint without taking user input: the compaction runs on this thread and must not be re-entered.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSCProgressDialog::SetPercent(int percent) {
  // A repeated value is dropped, such as a 0 straight after BeginTable.
  if (percent == pbMain->value()) return;
  pbMain->setValue(percent);
  pbMain->repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString TSCProgressDialog::Label() const { return lDescription->text(); }

int TSCProgressDialog::Percent() const { return pbMain->value(); }

}  // namespace orl
