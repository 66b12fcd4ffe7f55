/*
 * Derives from the stored options the strings the client works with: the pin in the form used for
 * comparing, and the service's URLs, which all build on the start page.
 */
#include "trayclient/TClientSettings.h"

namespace orl::client {

QString TClientSettings::PinnedSha256() const {
  QString hex;
  for (const QChar c : PinnedFingerprint) {
    if (c == QLatin1Char(':') || c.isSpace()) continue;
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'))))
      return {};
    hex += c.toUpper();
  }
  // SHA-256 gives 32 bytes, hence 64 digits; "AB:CD" leaves 4 and counts as no pin.
  return hex.size() == 64 ? hex : QString();
}

QString TClientSettings::StartPageUrl() const {
  return (UseHttps ? QStringLiteral("https://") : QStringLiteral("http://")) + ServerAddress + QLatin1Char(':') + QString::number(ClientPort);
}

QString TClientSettings::FeedUrl() const { return StartPageUrl() + QStringLiteral("/getserverstatus"); }

QString TClientSettings::HelpUrl() const {
  return StartPageUrl() + QStringLiteral("/help/") + QStringLiteral("VTP") + QStringLiteral(".htm");
}

}  // namespace orl::client
