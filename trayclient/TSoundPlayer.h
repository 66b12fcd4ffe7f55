#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

namespace orl::client {

// Plays a wave file without waiting for it: the chosen file, or `fallback` (alert.wav) when none is
// chosen or the chosen one cannot be played; a failure of the fallback is ignored. Main thread only.
class TSoundPlayer : public QObject {
  Q_OBJECT
 public:
  TSoundPlayer(QString fallback, QObject* parent = nullptr);

  // Starts playing `file` (trimmed; blank means the fallback). Returns at once.
  void Play(const QString& file);
  // Where alert.wav is looked up: beside the program, then in ../share/orlclient/ (an installed
  // package). The first that exists, else the first.
  static QString FindAlertWav(const QString& programFolder);

 private:
  void PlayFallback();

  QString fallback_;
  QSoundEffect* chosen_;
  QSoundEffect* alert_;
};

}  // namespace orl::client
