// ORL: the monitoring service. Runs in the foreground (systemd starts it as ORLWeb.service);
// SIGTERM or SIGINT stops it. "ORL INSTALL" / "ORL UNINSTALL" register or remove the unit;
// "SILENT" suppresses their confirmation. "ORL SCRAMBLE" reads a password from standard input and
// prints the scrambled form that the settings file stores. "ORL TOKEN CREATE|REVOKE|LIST" manages the
// API tokens of "/metrics" and "/api/v1/". "ORL --help" and "ORL --version" answer
// on standard output.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "common/HiveFileRegistry.h"
#include "common/PasswordScrambler.h"
#include "common/ProgramFolder.h"
#include "common/SystemClock.h"
#include "common/SystemdServiceManager.h"
#include "common/SystemdUnitManager.h"
#include "common/Text.h"
#include "service/core/ApiTokenStore.h"
#include "service/actions/ActionEnvironment.h"
#include "service/actions/RunDueActions.h"
#include "service/engine/CheckThread.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/Maintenance.h"
#include "service/engine/ServiceInstaller.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/TestRunServices.h"
#include "service/legacy/ImportLegacyData.h"
#include "service/platform/FileVersion.h"
#include "service/platform/linux/LinuxMachineInventory.h"
#include "service/platform/linux/PamImpersonation.h"
#include "service/platform/linux/ProcPerformanceSource.h"
#include "service/platform/linux/ProcSelfFigures.h"
#include "service/platform/linux/UtmpMessenger.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRunner.h"
#include "service/web/WebDispatcher.h"

namespace {

// A command-line switch without its leading "/" or "-", in upper case.
std::string SwitchName(std::string s) {
  while (!s.empty() && (s.front() == '/' || s.front() == '-')) s.erase(0, 1);
  return orl::Upper(s);
}

// The real test runner, actions and account switch behind the workers.
class ServiceRunServices final : public orl::TestRunServices {
 public:
  ServiceRunServices(orl::ProbeEnvironment& probes, const orl::ActionEnvironment& actions,
                     orl::Impersonation& accounts)
      : probes_(probes), actions_(actions), accounts_(accounts) {}
  int RunTest(orl::TServerConnection& test, const orl::TSettings& settings, int sequence) override {
    return orl::RunTest(test, settings, probes_, sequence);
  }
  void RunDueActions(orl::TServerConnection& test, const orl::TSettings& settings, std::string& lastMessage) override {
    orl::RunDueActions(actions_, test, settings, lastMessage);
  }
  void RunHeldActions(orl::TServerConnection& test, const orl::TSettings& settings, int heldSince,
                      std::string& lastMessage) override {
    orl::RunHeldActions(actions_, test, settings, heldSince, lastMessage);
  }
  orl::Impersonation& Accounts() override { return accounts_; }
  int RunAction(orl::TTestAction& action, orl::TServerConnection& test, const orl::TSettings& settings,
                std::string& reason) override {
    return orl::RunAction(actions_, &reason, settings, action, test, orl::ActionRunKind::kTrial);
  }

 private:
  orl::ProbeEnvironment& probes_;
  const orl::ActionEnvironment& actions_;
  orl::Impersonation& accounts_;
};

// The pass phrase of the TLS client key: the hive's value when set, else the built-in default. A
// value that cannot be read leaves the default and its reason in problem; the caller reports it only
// when the service starts, since an unreadable settings file fails the start with a line of its own.
std::string KeyPassPhrase(orl::Registry& registry, std::string& problem) {
  const std::string key = orl::PasswordScrambler::kKeyPhraseKey;
  try {
    if (registry.ValueExists(key, "KeyPassPhrase")) return registry.ReadString(key, "KeyPassPhrase");
  } catch (const std::exception& e) {
    problem = e.what();
  }
  return orl::kDefaultSslKeyPassPhrase;
}

constexpr const char* kUsage =
    "Usage: ORL [COMMAND] [SILENT]\n"
    "       ORL TOKEN CREATE <name> read|write | TOKEN REVOKE <name> | TOKEN LIST\n"
    "Without a command ORL runs the monitoring service in the foreground (systemd starts it as\n"
    "ORLWeb.service); SIGTERM or SIGINT stops it.\n"
    "\n"
    "Commands (case does not matter; a leading \"/\" or \"-\" is allowed):\n"
    "  INSTALL     write the systemd unit ORLWeb.service for this program and enable it\n"
    "  UNINSTALL   disable the unit and remove its file\n"
    "  SILENT      with INSTALL or UNINSTALL: print no confirmation; alone: no start-up lines\n"
    "  SCRAMBLE    read a password from standard input and print the scrambled form the\n"
    "              settings file stores\n"
    "  TOKEN CREATE <name> read|write\n"
    "              create an API token for /metrics and /api/v1/ with the right to read, or to\n"
    "              read and change; prints the token once (it is stored only as a hash)\n"
    "  TOKEN REVOKE <name>\n"
    "              revoke the token of that name; the running service refuses it at once\n"
    "  TOKEN LIST  list the tokens: name, right, creation time (never the token)\n"
    "              TOKEN exits 1 for a taken, bad or unknown name, 2 for a wrong command line\n"
    "  --help      print this text\n"
    "  --version   print the program's version\n";

// The version numbers carried by this program file, as "ORL (Orbeline) 1.2.3.4".
int PrintVersion() {
  try {
    const orl::FileVersion v = orl::GetFileVersion(orl::ProgramPath());
    std::cout << "ORL (Orbeline) " << v.major << "." << v.minor << "." << v.release << "." << v.build << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ORL: " << e.what() << "\n";
    return 1;
  }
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

// Prints the scrambled form of one line read from standard input, with the hive's key phrase.
int PrintScrambled() {
  try {
    orl::HiveFileRegistry registry(orl::HiveFileRegistry::MachineHivePath(orl::ProgramFolder()), "HKEY_LOCAL_MACHINE");
    const orl::PasswordScrambler scrambler = orl::PasswordScrambler::FromRegistry(registry);
    std::string password;
    // Typed at a terminal, the password is not shown.
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
      std::cerr << "Password: " << std::flush;
    }
    std::getline(std::cin, password);
    if (terminal) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
      std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::cout << scrambler.Scramble(password) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ORL: cannot scramble: " << e.what() << "\n";
    return 1;
  }
}

// "ORL TOKEN …": creates, revokes or lists the API tokens in the machine hive (args after "TOKEN").
// Returns the exit code: 0 done, 1 refused (a taken, bad or unknown name) or failed, 2 a wrong
// command line. The running service reads the same hive file and sees a change at its next request.
int RunTokenCommand(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? std::string() : orl::Upper(args[0]);
  const std::size_t expected = command == "CREATE" ? 3 : command == "REVOKE" ? 2 : command == "LIST" ? 1 : 0;
  if (expected == 0 || args.size() != expected) {
    std::cerr << "ORL: TOKEN needs CREATE <name> read|write, REVOKE <name> or LIST\n";
    return 2;
  }
  std::optional<orl::ApiTokenStore::Right> right;
  if (command == "CREATE" && !(right = orl::ApiTokenStore::ParseRight(args[2]))) {
    std::cerr << "ORL: the right of a token is \"read\" or \"write\", not \"" << args[2] << "\"\n";
    return 2;
  }
  try {
    orl::HiveFileRegistry registry(orl::HiveFileRegistry::MachineHivePath(orl::ProgramFolder()), "HKEY_LOCAL_MACHINE");
    orl::ApiTokenStore store(registry);
    if (command == "CREATE") {
      const orl::SystemClock clock;
      const orl::ApiTokenStore::Created created = store.Create(args[1], *right, clock.Now());
      if (!created.error.empty()) {
        std::cerr << "ORL: " << created.error << "\n";
        return 1;
      }
      std::cout << created.token << "\n";
      std::cerr << "Keep this token now: it is not shown again.\n";
      return 0;
    }
    if (command == "REVOKE") {
      if (!store.Revoke(args[1])) {
        std::cerr << "ORL: there is no token named \"" << args[1] << "\"\n";
        return 1;
      }
      std::cout << "The token \"" << args[1] << "\" was revoked.\n";
      return 0;
    }
    for (const auto& entry : store.List())
      std::cout << entry.name << "\t" << orl::ApiTokenStore::RightName(entry.right) << "\t"
                << orl::FormatDateTime(entry.created) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ORL: cannot change the tokens: " << e.what() << "\n";
    return 1;
  }
}

// Writes the port the web interface listens on to path, as one decimal line, through a temporary
// file renamed over it: a reader sees the whole number or no file. Returns the error text, empty on
// success. Main thread.
std::string WritePortFile(const std::string& path, int port) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return temporary + ": " + std::strerror(errno);
  const std::string line = std::to_string(port) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return temporary + ": " + std::strerror(written ? errno : writeError);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false, uninstall = false, silent = false, scramble = false;
  if (argc >= 2 && SwitchName(argv[1]) == "TOKEN") return RunTokenCommand(std::vector<std::string>(argv + 2, argv + argc));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = SwitchName(argv[i]);
    if (arg == "INSTALL") install = true;
    else if (arg == "UNINSTALL") uninstall = true;
    else if (arg == "SILENT") silent = true;
    else if (arg == "SCRAMBLE") scramble = true;
    else if (arg == "HELP" || arg == "H" || arg == "?") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "VERSION") {
      return PrintVersion();
    } else {
      std::cerr << "ORL: unknown argument \"" << argv[i] << "\"\n" << kUsage;
      return 2;
    }
  }
  if (scramble) return PrintScrambled();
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

  // Everything the workers use outlives the kernel: a worker left blocked at stop may still hold it.
  orl::SystemdServiceManager serviceManager;
  orl::PamImpersonation accounts;
  orl::UtmpMessenger messenger;
  orl::ProbeEnvironment probes;
  probes.programFolder = programFolder;
  std::string keyPassPhraseProblem;
  probes.sslKeyPassPhrase = KeyPassPhrase(registry, keyPassPhraseProblem);
  probes.serviceManager = &serviceManager;
  probes.clock = &clock;
  orl::ActionEnvironment actions(accounts, messenger, programFolder);
  actions.sslKeyPassPhrase = probes.sslKeyPassPhrase;
  ServiceRunServices runServices(probes, actions, accounts);
  orl::LinuxMachineInventory inventory;
  orl::ProcPerformanceSource performance;
  orl::ProcSelfFigures processFigures;

  orl::KernelEnvironment env;
  env.programFolder = programFolder;
  env.registry = &registry;
  env.clock = &clock;
  env.mainQueue = &mainQueue;
  env.runServices = &runServices;
  env.machineLists = {&inventory, &serviceManager, &performance, &accounts};
  env.serviceManager = &serviceManager;
  env.processFigures = &processFigures;
  env.importLegacyData = orl::ImportLegacyData;
  env.checkLoop = orl::CheckThreadLoop;
  env.sweeperLoop = orl::SweeperThreadLoop;
  env.backupLoop = orl::BackupThreadLoop;
  // A burst of large request bodies leaves freed memory with the allocator; it goes back to the
  // system once the burst is over, and a few arenas keep request threads from spreading it wide.
  mallopt(M_ARENA_MAX, 4);
  env.httpOptions.giveBackMemory = [] { malloc_trim(0); };
  orl::InstallWebInterface(env);
  // Test runs: ORL_PORT_FILE names a file that gets the port once the web interface listens, and
  // with it ORL_HTTP_PORT=0 lets the system pick a free port instead of HTTPPort, so a test never
  // races other programs for a port it chose beforehand. ORL_HTTP_PORT counts only with ORL_PORT_FILE.
  const char* portFileValue = std::getenv("ORL_PORT_FILE");
  const std::string portFile = portFileValue ? portFileValue : "";
  const char* httpPortValue = std::getenv("ORL_HTTP_PORT");
  if (!portFile.empty() && httpPortValue && std::string(httpPortValue) == "0") env.anyFreeHttpPort = true;

  bool started = true;
  auto kernel = std::make_unique<orl::TVTKernel>(env, started);
  for (const auto& problem : kernel->DatabaseProblems()) std::cerr << "ORL: database check: " << problem << "\n";
  if (!started) {
    std::cerr << "ORL: cannot start: " << kernel->StartError() << "\n";
    kernel.reset();
    return 1;
  }
  if (!keyPassPhraseProblem.empty())
    std::cerr << "ORL: the key pass phrase setting cannot be read, the built-in one is used: " << keyPassPhraseProblem
              << "\n";
  if (!portFile.empty()) {
    const std::string error = WritePortFile(portFile, kernel->HttpPort());
    if (!error.empty()) std::cerr << "ORL: the port file cannot be written: " << error << "\n";
  }
  if (!silent) std::cout << "Orbeline is serving on port " << kernel->HttpPort() << "\n" << std::flush;
  if (kernel->HttpsPort() > 0) {
    // Where the HTTPS certificate is and its fingerprint, to compare with what a browser shows.
    std::cout << "ORL: HTTPS on port " << kernel->HttpsPort() << ", certificate " << kernel->HttpsCertificateFile()
              << ", SHA-256 fingerprint " << kernel->HttpsFingerprint() << "\n"
              << std::flush;
    // Test runs: ORL_HTTPS_PORT_FILE gets the HTTPS port as ORL_PORT_FILE gets the web port.
    if (const char* httpsPortFile = std::getenv("ORL_HTTPS_PORT_FILE"); httpsPortFile && *httpsPortFile) {
      const std::string error = WritePortFile(httpsPortFile, kernel->HttpsPort());
      if (!error.empty()) std::cerr << "ORL: the port file cannot be written: " << error << "\n";
    }
  }
  if (kernel->Settings().Username.empty()) {
    const std::string port = std::to_string(kernel->HttpPort());
    std::cout << "No web user name is set: the web interface answers this machine only. Set one at http://localhost:"
              << port << "/settings here, or from elsewhere through an SSH tunnel (ssh -L " << port
              << ":localhost:" << port << " user@this-server).\n"
              << std::flush;
  }

  // The workers' writes that queued together are stored in one transaction; a batch that cannot be
  // opened or committed is run again one write at a time.
  orl::TDBServer& database = kernel->Database();
  mainQueue.SetBatchScope({[&database] {
                             if (!database.BeginBatch()) throw std::runtime_error("no batch could be opened");
                           },
                           [&database] { return database.CommitBatch(); }});

  // The whole stop, from the signal to the end of the process, stays within 10 seconds: the workers
  // and the running requests get stopGrace (8 s) from the signal, the rest of the stop the remainder.
  std::chrono::steady_clock::time_point stopDeadline;
  std::thread signalWaiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopDeadline = std::chrono::steady_clock::now() + env.workerOptions.stopGrace;  // read after Serve returns
    mainQueue.RequestStop();
  });
  mainQueue.Serve();  // the main thread runs the workers' database writes until the stop request
  mainQueue.Close();  // writes still handed over now run on their workers' threads
  kernel->Stop(stopDeadline);  // threads, workers and running requests (until the deadline), the HTTP server
  const bool workersLeft = kernel->WorkersLeftRunning() > 0;
  const bool requestsLeft = kernel->RequestsLeftRunning() > 0;
  if (!requestsLeft) kernel.reset();  // then the database engine; a request past the grace still uses it
  signalWaiter.join();
  if (workersLeft || requestsLeft) {
    // A worker still blocked in a network call, or a request past the grace time, holds the objects
    // above; end without unwinding them.
    std::cout << std::flush;
    std::_Exit(0);
  }
  return 0;
}
