/*
 * Turns a tray state number into what the user sees: an image index and a two-line hint. The
 * functions look only at their arguments and share no data, and a state number they do not list is
 * treated like state 0.
 */
#include "trayclient/TrayStates.h"

#include <QLocale>

namespace orl::client {

QString HintFirstLine(int state) {
  switch (state) {
    case 1: return QStringLiteral("All servers OK.");
    case 2: return QStringLiteral("A test has failed, but the maximum number of retries has not been exceeded.");
    case 3: return QStringLiteral("A test has failed.");
    case 4: return QStringLiteral("The monitoring service has been stopped on the remote server.");
    case -1: return QStringLiteral("Monitoring is currently disabled.");
    case -2: return QStringLiteral("No servers currently monitored.");
    default: return QStringLiteral("Could not contact the server.");
  }
}

int IconImage(int state) { return state >= 0 && state <= 4 ? state : 0; }

QString HintText(int state, const QDateTime& attempt) {
  // Only the time of day is taken from attempt, so the hint shows no date.
  return HintFirstLine(state) + QLatin1Char('\n') + QStringLiteral("Last attempt") + QStringLiteral(": ") +
         QLocale::system().toString(attempt.time(), QLocale::LongFormat);
}

}  // namespace orl::client
