#pragma once

#include <QString>

namespace orl::client {

// The notification client's options, one field per stored value, holding the defaults until loaded.
struct TClientSettings {
  QString ServerAddress = QStringLiteral("localhost");
  int ClientPort = 1529;
  bool ClientNotifyBad = true;
  bool RepeatNotifyBad = true;
  bool ClientNotifyMedium = false;
  bool RepeatNotifyMedium = false;
  bool ClientNotifyGood = false;
  bool RepeatNotifyGood = false;
  bool ClientNotifySound = true;
  QString ClientNotifySoundFile;
  bool ClientNotifyBrowser = true;
  // Ask the service over HTTPS (the port is then the service's HTTPS port). The certificate must be
  // trusted by the system, or, for a self-signed one, have this SHA-256 fingerprint (hex, colons and
  // blanks allowed). A pinned fingerprint is checked against every certificate, trusted or not.
  bool UseHttps = false;
  QString PinnedFingerprint;

  // The pinned fingerprint as 64 upper-case hex digits; empty when none is set or it is not a SHA-256
  // fingerprint.
  QString PinnedSha256() const;
  // "http://" (or "https://" with UseHttps) + ServerAddress + ":" + ClientPort: the service's start page.
  QString StartPageUrl() const;
  // The status feed: the start page + "/getserverstatus".
  QString FeedUrl() const;
  // The help page: the start page + "/help/VTP.htm".
  QString HelpUrl() const;
};

}  // namespace orl::client
