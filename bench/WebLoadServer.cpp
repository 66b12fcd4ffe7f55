// A running web interface for load generators: a kernel in a temporary program folder (the pages of
// web/vtpages, the installed tables, its own hive) on a loopback port, with a given number of tests
// in its list. Prints "port N" when it serves; stops on SIGINT or SIGTERM and removes the folder.
//   orl_web_loadserver [TESTS] [PORT]
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/SystemClock.h"
#include "common/TableSchema.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "service/web/WebDispatcher.h"

// An argument that atoi cannot read counts as 0. Zero or negative TESTS leaves the list empty, and
// PORT 0 asks for any free port. The exit code is 0 after a stop signal and 1 when the folder, the
// setup or the kernel start fails.
int main(int argc, char** argv) {
  const int tests = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int port = argc > 2 ? std::atoi(argv[2]) : 0;

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This has to come before any thread exists, because new threads inherit the mask. SIGINT and
  // SIGTERM then stay pending until sigwait takes them, instead of ending the process with the
  // folder still on disk.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::string folder = (std::filesystem::temp_directory_path() / "orl-load-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so folder holds the real name afterwards.
  if (!mkdtemp(folder.data())) {
    std::cerr << "cannot create a temporary folder\n";
    return 1;
  }
  folder += "/";
  int status = 0;
  try {
    std::filesystem::copy(std::string(ORL_SOURCE_DIR) + "/web/vtpages", folder + "vtpages",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(folder + "database");
    std::filesystem::create_directories(folder + "registry");
    orl::CreateInstallationTables(folder + "database");
    orl::HiveFileRegistry registry(folder + "registry/HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE");
    registry.WriteInteger(orl::kSettingsKey, "HTTPPort", port);
    orl::SystemClock clock;
    orl::MainThreadQueue mainQueue;
    mainQueue.Close();
    orl::KernelEnvironment env;
    env.programFolder = folder;
    env.anyFreeHttpPort = port == 0;
    // The environment holds plain pointers to locals declared before the kernel, so they outlive
    // it.
    env.registry = &registry;
    env.clock = &clock;
    env.mainQueue = &mainQueue;
    orl::InstallWebInterface(env);
    bool started = false;
    orl::TVTKernel kernel(env, started);
    if (!started) throw std::runtime_error(kernel.StartError());
    for (int i = 0; i < tests; ++i) {
      auto record = std::make_shared<orl::TServerConnection>(kernel.Database());
      record->Update([&](orl::TestFields& t) {
        t.GUID = orl::NewGuid();
        t.NAME = "Test " + std::to_string(i);
        // The index alone decides the mix, so each start gives the same one: of 1000 tests, 20 get
        // type -1, 100 are inactive and 143 have STATUS 1.
        t.COMM_TYPE = i % 50 == 0 ? -1 : 8;
        t.ACTIVE = i % 10 != 0;
        t.STATUS = i % 7 == 0 ? 1 : 0;
        t.TESTS_SINCE_CHANGE = i % 4;
      });
      if (i % 3 == 0) {
        auto action = std::make_shared<orl::TTestAction>(&kernel.Database());
        action->Update([&](orl::ActionFields& a) { a.REPEAT_COUNT = 3; });
        record->AddAction(action);
      }
      kernel.Tests().Add(record);
    }
    // The port is printed once the list is full, and endl flushes it so that a reader on a pipe
    // sees it before sigwait blocks.
    std::cout << "port " << kernel.HttpPort() << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
  } catch (const std::exception& e) {
    std::cerr << "orl_web_loadserver: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  // The kernel and the registry were destroyed with the try block, before their folder goes. The
  // error_code form does not throw, so status is still returned.
  std::filesystem::remove_all(folder, ec);
  return status;
}
