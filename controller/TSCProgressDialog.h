#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace orl {

// The compaction's progress dialog "Compact Database": a label with the table being packed and a bar
// from 0 to 100, centred on the screen. The user-interface thread only.
class TSCProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSCProgressDialog(QWidget* parent = nullptr);

  // Sets the label and puts the bar at 0, then repaints at once.
  void BeginTable(const QString& text);
  // Puts the bar at percent and repaints when it changed.
  void SetPercent(int percent);

  QString Label() const;
  int Percent() const;

 private:
  QLabel* lDescription;
  QProgressBar* pbMain;
};

}  // namespace orl
