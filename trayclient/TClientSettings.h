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

  // "http://" + ServerAddress + ":" + ClientPort: the service's start page.
  QString StartPageUrl() const;
  // The status feed: the start page + "/getserverstatus".
  QString FeedUrl() const;
  // The help page: the start page + "/help/VTP.htm".
  QString HelpUrl() const;
};

}  // namespace orl::client
