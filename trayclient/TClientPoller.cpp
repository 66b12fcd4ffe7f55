/*
 * Fetches the status feed in requests that do not overlap and turns the result into a pollFinished
 * signal. PollNow() reloads the settings, announces the poll and sends the request; the
 * certificate handlers can end it early, and OnReplyFinished() passes the body to the monitor or
 * reports the error. reply_ marks the running poll, and pinError_ carries a certificate's refusal
 * from the handlers to the end.
 */
#include "trayclient/TClientPoller.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

namespace orl::client {
namespace {

// A feed is a few dozen bytes per test; an answer larger than this is not a feed.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

}  // namespace

TClientPoller::TClientPoller(const ClientSettingsStore& store, QObject* parent)
    : QObject(parent), store_(store), network_(new QNetworkAccessManager(this)) {
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { PollNow(); });
  // The feed needs no credentials, and none are ever offered: a service that asks for them fails the poll.
  connect(network_, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply*, QAuthenticator*) {});
}

TClientPoller::~TClientPoller() {
  if (reply_) {
    // abort() emits finished at once; disconnecting first keeps OnReplyFinished() from signalling
    // out of a destructor.
    reply_->disconnect(this);
    reply_->abort();
  }
}

void TClientPoller::Start() { timer_.start(); }

const TClientSettings& TClientPoller::ReloadSettings() {
  settings_ = store_.Load();
  emit settingsLoaded(settings_);
  return settings_;
}

bool TClientPoller::PollNow() {
  if (reply_) return false;
  ReloadSettings();
  // OnReplyFinished() looks at this text first, so one left from an earlier poll would fail a good
  // answer.
  pinError_.clear();
  QNetworkRequest request{QUrl(settings_.FeedUrl())};
  request.setTransferTimeout(kReadTimeoutMs);
  // A redirect is not followed: a 302 ends without a network error and then fails the status check
  // in OnReplyFinished().
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("User-Agent", "ORLClient");
  // reply_ is set after this signal, so Polling() is still false in its handlers, and they must
  // not call PollNow().
  emit pollStarted();
  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
    if (received > kMaxBodyBytes) reply->abort();
  });
  // The certificate: trusted by the system, or a self-signed one with the pinned fingerprint. A pin is
  // checked on every certificate; a mismatch fails the poll with its reason, never accepted silently.
  connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
    if (!settings_.PinnedSha256().isEmpty() && PinMatches(reply->sslConfiguration().peerCertificate()))
      reply->ignoreSslErrors(errors);
  });
  connect(reply, &QNetworkReply::encrypted, this, [this, reply] {
    // A certificate that the system trusts raises no sslErrors, so its pin is checked here.
    if (!settings_.PinnedSha256().isEmpty() && !PinMatches(reply->sslConfiguration().peerCertificate())) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, &TClientPoller::OnReplyFinished);
  return true;
}

bool TClientPoller::PinMatches(const QSslCertificate& certificate) {
  const QString served = QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()).toUpper();
  if (!certificate.isNull() && served == settings_.PinnedSha256()) return true;
  QString colons;
  // Pairs the digits for the message only: 0AFF becomes 0A:FF. The comparison above uses the form
  // without colons, as PinnedSha256() returns it.
  for (qsizetype i = 0; i < served.size(); i += 2) colons += (i ? QStringLiteral(":") : QString()) + served.mid(i, 2);
  pinError_ = QStringLiteral("The server's certificate (SHA-256 %1) does not have the pinned fingerprint; "
                             "nothing was accepted from it.")
                  .arg(certificate.isNull() ? QStringLiteral("none") : colons);
  return false;
}

void TClientPoller::OnReplyFinished() {
  QNetworkReply* reply = reply_;
  // Cleared before a signal goes out, so that a pollFinished handler can start the next poll.
  reply_ = nullptr;
  if (!reply) return;
  reply->deleteLater();
  const QDateTime attempt = QDateTime::currentDateTime();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QString error;
  // The pin's reason comes first, because the aborted reply itself only says that the operation
  // was cancelled.
  if (!pinError_.isEmpty())
    error = pinError_;
  else if (reply->error() != QNetworkReply::NoError)
    error = reply->errorString();
  else if (status < 200 || status > 299)
    error = QStringLiteral("HTTP status ") + QString::number(status);
  if (!error.isEmpty()) {
    // The monitor is not called for a failed poll: its list and alarm stay, and the next good feed
    // is compared with the last good one.
    PollOutcome failed;
    failed.trayState = 0;
    emit pollFinished(failed, attempt, error);
    return;
  }
  const PollOutcome outcome = monitor_.DoActions(QString::fromUtf8(reply->readAll()), settings_);
  emit pollFinished(outcome, attempt, QString());
}

}  // namespace orl::client
