// ORLSC: the service controller in the tray. Wiring only.
#include <QApplication>
#include <QCommandLineParser>

#include "common/ProgramFolder.h"
#include "common/SystemClock.h"
#include "common/SystemdServiceManager.h"
#include "controller/ControllerTexts.h"
#include "controller/DatabaseCompaction.h"
#include "controller/ServiceControl.h"
#include "controller/TWinMain.h"
#include "controller/TablePacker.h"
#include "desktop/AutostartEntry.h"
#include "desktop/ThreadSleeper.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(orl::sc::kApplicationTitle));
  // Closing the progress dialog or a message must not end a program that lives in the tray.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription("Starts and stops the Orbeline service and compacts its database.");
  parser.addHelpOption();
  const QCommandLineOption scriptOption(
      "script", "Runs the menu actions given (popup, startup, start, stop, compact, exit; separated by commas), "
      "printing the menu's state and every message to standard output.", "actions");
  parser.addOption(scriptOption);
  parser.process(app);
  QStringList script;
  if (parser.isSet(scriptOption)) script = parser.value(scriptOption).split(',', Qt::SkipEmptyParts);

  orl::SystemdServiceManager manager;
  orl::ThreadSleeper sleeper;
  orl::SystemClock clock;
  orl::ServiceControl service(manager, sleeper, orl::sc::kServiceName);
  const orl::TablePacker packer;
  // The service keeps its tables in "database" beside its program; the controller stands beside it.
  orl::DatabaseCompaction compaction(service, packer, clock, orl::ProgramFolder() + "database/");
  orl::AutostartEntry autostart(orl::sc::kAutostartName, {.folder = orl::AutostartEntry::DefaultFolder()});
  orl::TWinMain form(service, autostart, compaction, orl::ProgramPath(), script);
  return QApplication::exec();
}
