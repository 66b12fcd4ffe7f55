#include "trayclient/TClientPoller.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
  QNetworkRequest request{QUrl(settings_.FeedUrl())};
  request.setTransferTimeout(kReadTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("User-Agent", "ORLClient");
  emit pollStarted();
  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
    if (received > kMaxBodyBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, &TClientPoller::OnReplyFinished);
  return true;
}

void TClientPoller::OnReplyFinished() {
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  if (!reply) return;
  reply->deleteLater();
  const QDateTime attempt = QDateTime::currentDateTime();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QString error;
  if (reply->error() != QNetworkReply::NoError)
    error = reply->errorString();
  else if (status < 200 || status > 299)
    error = QStringLiteral("HTTP status ") + QString::number(status);
  if (!error.isEmpty()) {
    PollOutcome failed;
    failed.trayState = 0;
    emit pollFinished(failed, attempt, error);
    return;
  }
  const PollOutcome outcome = monitor_.DoActions(QString::fromUtf8(reply->readAll()), settings_);
  emit pollFinished(outcome, attempt, QString());
}

}  // namespace orl::client
