#include "trayclient/TClientSettings.h"

namespace orl::client {

QString TClientSettings::StartPageUrl() const {
  return QStringLiteral("http://") + ServerAddress + QLatin1Char(':') + QString::number(ClientPort);
}

QString TClientSettings::FeedUrl() const { return StartPageUrl() + QStringLiteral("/getserverstatus"); }

QString TClientSettings::HelpUrl() const {
  return StartPageUrl() + QStringLiteral("/help/") + QStringLiteral("VTP") + QStringLiteral(".htm");
}

}  // namespace orl::client
