// ORLClient: the tray notification client of Orbeline.
#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QFileInfo>

#include "trayclient/ClientAutostartEntry.h"
#include "trayclient/ClientSettingsStore.h"
#include "trayclient/MenuScript.h"
#include "trayclient/TSoundPlayer.h"
#include "trayclient/TWinMain.h"

int main(int argc, char** argv) {
  using namespace orl::client;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ORLClient"));
  QApplication::setApplicationDisplayName(QStringLiteral("ORL Client"));
  // Closing the options window must leave the tray icon running; by default Qt ends the event loop
  // once the last visible window is closed.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Orbeline notification client"));
  parser.addHelpOption();
  QCommandLineOption runMenu(QStringLiteral("run-menu"),
                             QStringLiteral("Trigger these tray menu items (separated by ';') after the first poll and "
                                            "report on stdout instead of opening the browser."),
                             QStringLiteral("items"));
  parser.addOption(runMenu);
  // For --help or an unknown option this call ends the process itself, so no window or tray icon
  // is created then.
  parser.process(app);

  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
  const ClientSettingsStore store;
  // Declared before the window, which keeps references to store and sound, so both are destroyed
  // after it.
  TSoundPlayer sound(TSoundPlayer::FindAlertWav(QCoreApplication::applicationDirPath()));
  TWinMain window(store, ClientAutostartEntry(), program, sound);
  if (parser.isSet(runMenu)) {
    auto* script = new MenuScript(window, parser.value(runMenu).split(QLatin1Char(';')));
    // Set before StartUp, which polls at once, so an http address opened from then on goes to the
    // script's RecordUrl slot.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), script, "RecordUrl");
  }
  window.StartUp();
  const int code = QApplication::exec();
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  return code;
}
