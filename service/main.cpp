// ORL: the monitoring service. Runs in the foreground (systemd starts it as ORLWeb.service);
// SIGTERM or SIGINT stops it. "ORL INSTALL" / "ORL UNINSTALL" register or remove the unit;
// "SILENT" suppresses their confirmation.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/HiveFileRegistry.h"
#include "common/ProgramFolder.h"
#include "common/SystemClock.h"
#include "common/SystemdUnitManager.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/ServiceInstaller.h"
#include "service/engine/TVTKernel.h"
#include "service/legacy/ImportLegacyData.h"

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  while (!s.empty() && (s.front() == '/' || s.front() == '-')) s.erase(0, 1);
  return s;
}

int InstallOrRemove(bool install, bool silent) {
  orl::SystemdUnitManager manager;
  orl::ServiceInstaller installer(manager, orl::ProgramPath());
  const std::string error = install ? installer.Install() : installer.Uninstall();
  if (!error.empty()) {
    std::cerr << "ORL: " << error << "\n";
    return 1;
  }
  if (!silent)
    std::cout << (install ? "The service Orbeline was installed and will start automatically.\n"
                          : "The service Orbeline was removed.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = Upper(argv[i]);
    if (arg == "INSTALL") install = true;
    else if (arg == "UNINSTALL") uninstall = true;
    else if (arg == "SILENT") silent = true;
    else {
      std::cerr << "ORL: unknown argument \"" << argv[i] << "\" (use INSTALL, UNINSTALL or SILENT)\n";
      return 2;
    }
  }
  if (install || uninstall) return InstallOrRemove(install, silent);

  // The stop signals are taken by one waiting thread; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string programFolder = orl::ProgramFolder();
  orl::HiveFileRegistry registry(orl::HiveFileRegistry::MachineHivePath(programFolder), "HKEY_LOCAL_MACHINE");
  orl::SystemClock clock;
  orl::MainThreadQueue mainQueue;

  orl::KernelEnvironment env;
  env.programFolder = programFolder;
  env.registry = &registry;
  env.clock = &clock;
  env.mainQueue = &mainQueue;
  env.importLegacyData = orl::ImportLegacyData;

  bool started = true;
  auto kernel = std::make_unique<orl::TVTKernel>(env, started);
  for (const auto& problem : kernel->DatabaseProblems()) std::cerr << "ORL: database check: " << problem << "\n";
  if (!started) {
    std::cerr << "ORL: cannot start: " << kernel->StartError() << "\n";
    kernel.reset();
    return 1;
  }
  if (!silent) std::cout << "Orbeline is serving on port " << kernel->HttpPort() << "\n" << std::flush;

  std::thread signalWaiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    mainQueue.RequestStop();
  });
  mainQueue.Serve();  // the main thread runs the workers' database writes until the stop request
  mainQueue.Close();  // writes still handed over now run on their workers' threads
  kernel.reset();     // threads, workers and the HTTP server stop, then the database engine
  signalWaiter.join();
  return 0;
}
