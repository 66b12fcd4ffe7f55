#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>

#include "trayclient/ClientSettingsStore.h"
#include "trayclient/TStatusMonitor.h"

class QNetworkAccessManager;

namespace orl::client {

// The poll: every 30 seconds (and on request) it loads the settings again, asks the service for its
// status feed over HTTP or HTTPS (no credentials, 5000 ms read time-out) and hands the body to the status
// monitor. The request does not block the program: the answer arrives through the event loop, and a poll
// asked for while one runs is left out. Main thread only.
class TClientPoller : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 30000;
  static constexpr int kReadTimeoutMs = 5000;

  explicit TClientPoller(const ClientSettingsStore& store, QObject* parent = nullptr);
  ~TClientPoller() override;

  // Starts the 30-second timer (the first timed poll comes one interval later).
  void Start();
  // Polls now; false when a poll is already running (nothing is started then).
  bool PollNow();
  // True while a request is out.
  bool Polling() const { return reply_ != nullptr; }

  // The settings as loaded last (the defaults before the first load).
  const TClientSettings& Settings() const { return settings_; }
  // Loads the settings again and announces them (settingsLoaded).
  const TClientSettings& ReloadSettings();
  TStatusMonitor& Monitor() { return monitor_; }
  const TStatusMonitor& Monitor() const { return monitor_; }

 signals:
  // The settings were read again (before every poll).
  void settingsLoaded(const orl::client::TClientSettings& settings);
  // A request went out: animate the tray icon.
  void pollStarted();
  // The poll ended at `attempt`: the outcome of the feed, or tray state 0 (with `error` set) when the
  // service could not be asked.
  void pollFinished(const orl::client::PollOutcome& outcome, const QDateTime& attempt, const QString& error);

 private:
  void OnReplyFinished();
  // With a pinned fingerprint: whether certificate has it (errors set pinError_ when not).
  bool PinMatches(const QSslCertificate& certificate);

  const ClientSettingsStore& store_;
  TClientSettings settings_;
  TStatusMonitor monitor_;
  QTimer timer_;
  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  QString pinError_;  // why the running poll's certificate was refused
};

}  // namespace orl::client
