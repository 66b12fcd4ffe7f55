/*
 * Manages a desktop entry file that starts a program at log-on. Writing, checking and removing all
 * derive the file's place from the environment through the same path method, so they agree as long
 * as the environment does not change. The program path passes through two layers of escaping
 * before it goes into the entry.
 */
#include "trayclient/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orl::client {
namespace {

QString ConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is ignored, as the XDG base directory rules demand.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
}

// A desktop entry value holds any text except line breaks; a backslash starts an escape.
QString EscapeValue(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return out;
}

}  // namespace

AutostartEntry::AutostartEntry(QString name) : name_(std::move(name)) {}

QString AutostartEntry::Path() const {
  return ConfigHome() + QStringLiteral("/autostart/") + name_ + QStringLiteral(".desktop");
}

bool AutostartEntry::Exists() const { return QFileInfo::exists(Path()); }

// Quoting comes first, then the escaping that applies to any entry value. For /opt/a$b the loop
// gives /opt/a\$b, and the result is "/opt/a\\$b" with its quotes. A backslash in the path ends up
// as four, and 100% becomes 100%%.
QString AutostartEntry::ExecValue(const QString& programPath) {
  // Inside a quoted argument the characters " ` $ and \ are escaped with a backslash; a field code
  // starts with %, so a literal one is doubled.
  QString quoted;
  for (const QChar ch : programPath) {
    if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    if (ch == QLatin1Char('%')) quoted += QLatin1Char('%');
    quoted += ch;
  }
  return EscapeValue(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

bool AutostartEntry::Write(const QString& programPath, QString* error) const {
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  if (programPath.contains(QLatin1Char('\n')) || programPath.contains(QLatin1Char('\r'))) {
    if (error) *error = QStringLiteral("the program path holds a line break");
    return false;
  }
  const QString path = Path();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error) *error = QStringLiteral("cannot create the folder ") + QFileInfo(path).absolutePath();
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failure
  // leaves an earlier entry intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    if (error) *error = file.errorString();
    return false;
  }
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=ORL Client\n"
                           "Comment=Orbeline notification client\n"
                           "Exec=") +
                       ExecValue(programPath) +
                       QStringLiteral(
                           "\n"
                           "Icon=orlclient\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
  file.write(text.toUtf8());
  // An error during the write above also makes commit fail, so this one check covers both.
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool AutostartEntry::Remove(QString* error) const {
  QFile file(Path());
  if (!file.exists() || file.remove()) return true;
  if (error) *error = file.errorString();
  return false;
}

}  // namespace orl::client
