/*
 * Plays a chosen wave file or a fallback through two QSoundEffect objects that live as long as the
 * player, so a sound goes on after Play() has returned. A missing or unreadable file is found
 * before playing; a decoding error arrives later through statusChanged and starts the fallback
 * from there.
 */
#include "trayclient/TSoundPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace orl::client {

TSoundPlayer::TSoundPlayer(QString fallback, QObject* parent)
    : QObject(parent), fallback_(std::move(fallback)), chosen_(new QSoundEffect(this)), alert_(new QSoundEffect(this)) {
  // A chosen file that cannot be decoded reports its error only after loading.
  connect(chosen_, &QSoundEffect::statusChanged, this, [this] {
    if (chosen_->status() == QSoundEffect::Error) PlayFallback();
  });
}

QString TSoundPlayer::FindAlertWav(const QString& programFolder) {
  const QStringList candidates{programFolder + QStringLiteral("/alert.wav"),
                               programFolder + QStringLiteral("/../share/orlclient/alert.wav")};
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) return QFileInfo(c).canonicalFilePath();
  return candidates.front();
}

void TSoundPlayer::Play(const QString& file) {
  const QString name = file.trimmed();
  if (name.isEmpty() || !QFileInfo(name).isFile() || !QFileInfo(name).isReadable()) {
    PlayFallback();
    return;
  }
  const QUrl url = QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath());
  // With the source unchanged no new statusChanged would report the error again, so the fallback
  // is started directly.
  if (chosen_->source() == url && chosen_->status() == QSoundEffect::Error) {
    PlayFallback();
    return;
  }
  if (chosen_->source() != url) chosen_->setSource(url);
  chosen_->play();
}

void TSoundPlayer::PlayFallback() {
  const QUrl url = QUrl::fromLocalFile(fallback_);
  if (alert_->source() != url) alert_->setSource(url);
  alert_->play();
}

}  // namespace orl::client
