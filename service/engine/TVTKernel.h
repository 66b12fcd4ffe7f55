#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/PasswordScrambler.h"
#include "common/TDBServer.h"
#include "service/core/SettingsStorage.h"
#include "service/core/TSettings.h"
#include "service/http/HttpFrontEnd.h"
#include "service/http/HttpSessionStore.h"
#include "service/http/LoginThrottle.h"
#include "service/engine/KernelEnvironment.h"
#include "service/http/RequestGate.h"
#include "service/http/HttpStatusCounts.h"
#include "service/platform/ProcessFigures.h"
#include "common/SystemLocalTimeZone.h"
#include "service/engine/MaintenanceCalendar.h"
#include "service/engine/SkippedRuns.h"
#include "service/engine/TUtilityThread.h"
#include "service/engine/TestList.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/WorkerInfo.h"
#include "service/engine/WorkerPool.h"

namespace orl {

// Owns everything that runs in the service: the database engine, the settings, the test list, the
// HTTP server with its sessions and the utility threads. Built and started by the constructor,
// stopped and torn down by the destructor, both on the thread that runs the program's start and stop.
class TVTKernel {
 public:
  // Builds and starts the kernel. started is set to false when the start failed; StartError() then
  // says why in one line, and the kernel must be destroyed without further use.
  TVTKernel(KernelEnvironment env, bool& started);
  // Stop(), then shuts the database engine down once every client is gone, then frees the server.
  ~TVTKernel();
  TVTKernel(const TVTKernel&) = delete;
  TVTKernel& operator=(const TVTKernel&) = delete;

  // Stops the utility threads and the workers (no test starts once it begins; workers blocked in a
  // network call are waited for at most WorkerPoolOptions::stopGrace and then left to end by
  // themselves without storing anything), then the HTTP server: it takes no new request, requests
  // already running are waited for at most stopGrace as well (later ones get 503), and only then
  // is the test list cleared. Idempotent. Close the main-thread queue (or keep serving it) before
  // calling it. Stop(deadline) waits for the workers and the requests together until deadline at
  // most; Stop() until WorkerPoolOptions::stopGrace from now.
  void Stop();
  void Stop(std::chrono::steady_clock::time_point deadline);

  // Creates and loads the settings (errors propagate), then loads every test with its actions into
  // list; a failure while reading the table ends the loading silently.
  void LoadTests(TestList& list);

  // Empties TEST_EVENT and TEST_DATA in one transaction; failures are ignored.
  void ClearAllHistory();

  // Content type for the extension of a file name.
  std::string GetMimeType(const std::string& name) const;

  // One scheduler pass at the clock's now (does nothing without run services). The check thread.
  void RunScheduler();
  // Runs the test with that GUID now, or with an empty GUID and all set every active test; otherwise
  // nothing. Folders, inactive and already running tests are left out; with monitoring off
  // (ServiceStatus false), without run services or once the stop has begun nothing starts. Returns
  // when the tests are handed to workers, not when they have run; may wait while all workers are
  // busy. Any thread except the main thread (request threads call it).
  void CheckNow(bool all, const std::string& guid);
  // An idle worker reserved for the test with this GUID, or null when that test is running, on stop
  // or without run services (see WorkerPool::AcquireWorker). Not on the main thread.
  std::shared_ptr<TConnectionThread> AcquireWorker(const std::string& guid);
  // The workers in pool order (Busy, Idle, the test being run, LastMessage), for the
  // thread-information page; empty without run services. Any thread.
  std::vector<WorkerInfo> WorkerSnapshot() const;
  // The worker pool; null without run services. Any thread.
  WorkerPool* Workers() { return workers_.get(); }
  // The runner, actions and account switch the workers use; null when none were given (then no test
  // can be run). The test editor's Run Test uses them on its request thread. Any thread.
  TestRunServices* RunServices() { return env_.runServices; }
  // The lists the picker pop-ups read and their account switch (members may be null). Any thread.
  const MachineLists& Lists() const { return env_.machineLists; }
  // Due runs a scheduler pass found no free worker for, since the start and in the last minute.
  const SkippedRuns& SkippedDueRuns() const { return *skipped_; }
  // Runs per kind and last measured values of the workers' runs; null without run services. Any thread.
  const RunFigures* Figures() const { return workers_ ? &workers_->Figures() : nullptr; }
  // Answers the web server wrote since the start by status class; zeros when it never started. Any thread.
  HttpStatusCounts::Totals HttpAnswerCounts() const;
  // Operations handed to the main thread and not yet taken. Any thread.
  std::size_t MainQueueLength() const;
  // The process's own figures now; nothing without a source or when they cannot be read. Any thread.
  std::optional<ProcessFigures> ProcessFiguresNow() const;
  // The machine's service manager; null when none was given. Any thread.
  ServiceManager* Services() { return env_.serviceManager; }
  // How many workers the stop left running (blocked in a network call when the grace ran out).
  std::size_t WorkersLeftRunning() const { return workersLeftRunning_; }
  // How many HTTP requests were still running when the stop's grace ran out. They may still use the
  // kernel: the program must then end without destroying it.
  std::size_t RequestsLeftRunning() const { return requestsLeftRunning_; }

  // A copy of the working settings. Any thread.
  TSettings Settings() const;
  // Of the working settings, without their lock (which a change holds while it writes the hive):
  // whether monitoring is on (ServiceStatus) and whether a web user name is set. Any thread; the web
  // server's waiting thread reads them.
  bool MonitoringOn() const { return monitoringOn_.load(std::memory_order_acquire); }
  bool WebLogInSet() const { return webLogInSet_.load(std::memory_order_acquire); }
  // Applies change to the working settings and writes them to the registry at once. Throws
  // RegistryError when writing fails; the working settings and the registry then stay as they
  // were. Any thread.
  void ChangeSettings(const std::function<void(TSettings&)>& change);
  // Reads the settings from the registry anew into the working copy and returns them. Throws as
  // SettingsStorage::ReadSettings.
  TSettings ReloadSettings();

  TestList& Tests() { return tests_; }
  // The maintenance windows in memory (loaded at start; reload after a change). Any thread.
  MaintenanceCalendar& Maintenance() { return maintenance_; }
  TDBServer& Database() { return *db_; }
  HttpSessionStore& Sessions() { return sessions_; }
  // Failed web log-ins per client address (any request thread).
  LoginThrottle& LoginAttempts() { return loginAttempts_; }
  MainThreadQueue& MainQueue() { return *env_.mainQueue; }
  Registry& MachineRegistry() { return *env_.registry; }
  const Clock& GetClock() const { return *env_.clock; }
  const PasswordScrambler& Scrambler() const { return scrambler_; }
  const SettingsStorage& Storage() const { return *storage_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& TemplateFolder() const { return templateFolder_; }
  const std::string& DatabaseFolder() const { return databaseFolder_; }
  // The port the web interface listens on (the one the system picked with anyFreeHttpPort); 0 when
  // not listening.
  int HttpPort() const { return httpPort_; }
  // The port setting the web interface was last started with (what a settings change is compared
  // with; differs from HttpPort when the system picked the port); 0 before the start.
  int HttpPortSettingAtStart() const { return httpPortSetting_; }
  // The HTTPS port the web interface listens on (picked by the system with anyFreeHttpPort); 0 when
  // HTTPS is off or not listening. Any thread after the start.
  int HttpsPort() const { return httpsPort_; }
  // The HttpsPort setting the web interface was started with; 0 before the start or when off.
  int HttpsPortSettingAtStart() const { return httpsPortSetting_; }
  // Whether the plain port sends pages on to the HTTPS port (HttpsOnly with HTTPS listening), as
  // set at the start. Any thread, without a lock.
  bool HttpsOnly() const { return httpsOnly_.load(std::memory_order_acquire); }
  // The certificate file the HTTPS port uses and its SHA-256 fingerprint; empty when HTTPS is off.
  const std::string& HttpsCertificateFile() const { return httpsCertificate_; }
  const std::string& HttpsFingerprint() const { return httpsFingerprint_; }
  // Problems found by the database engine's start-up check (one line per damaged table file).
  const std::vector<std::string>& DatabaseProblems() const { return dbProblems_; }
  const std::string& StartError() const { return startError_; }
  // The utility threads, for the thread-information page (null before start or after stop).
  TUtilityThread* SweeperThread() { return sweeper_.get(); }
  TUtilityThread* CheckThread() { return check_.get(); }
  TUtilityThread* BackupThread() { return backup_.get(); }

 private:
  void Start(bool& started);
  bool StartHttpServer(std::string& error);
  // The TLS context for HttpsPort (made from CertificateFile and KeyFile, or from the self-signed
  // pair in the database folder (writable under the unit), made when missing); null when HTTPS is off. Throws
  // std::runtime_error naming the setting or file at fault.
  std::shared_ptr<const TlsServerContext> PrepareHttps(const TSettings& settings);
  // The start error for table files that failed the check: each file, why, and the daily copy to
  // restore it from when the backup location holds one.
  std::string DamagedTablesMessage();
  void StartUtilityThreads();
  // Hands the pauses of the settings (MainThreadPause, WorkerStartDelay) to the queue and the pool.
  void ApplyEngineSettings(const TSettings& settings);
  // Copies what MonitoringOn and WebLogInSet tell from settings_; under settingsMu_.
  void PublishSettingsLocked();

  KernelEnvironment env_;
  std::string programFolder_, templateFolder_, databaseFolder_;
  PasswordScrambler scrambler_;
  std::unique_ptr<TDBServer> db_;
  std::unique_ptr<SettingsStorage> storage_;
  std::unique_ptr<HttpFrontEnd> http_;
  HttpSessionStore sessions_;
  LoginThrottle loginAttempts_;
  mutable std::mutex settingsMu_;
  TSettings settings_;
  std::atomic<bool> monitoringOn_{TSettings{}.ServiceStatus};
  std::atomic<bool> webLogInSet_{!TSettings{}.Username.empty()};
  TestList tests_;
  SystemLocalTimeZone systemZone_;
  MaintenanceCalendar maintenance_{tests_, env_.timeZone ? *env_.timeZone : systemZone_};
  std::unique_ptr<SkippedRuns> skipped_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<TestScheduler> scheduler_;
  std::size_t workersLeftRunning_ = 0;
  std::shared_ptr<RequestGate> requests_ = std::make_shared<RequestGate>();
  std::size_t requestsLeftRunning_ = 0;
  std::unique_ptr<TUtilityThread> sweeper_, check_, backup_;
  std::vector<std::string> dbProblems_;
  std::string startError_;
  int httpPort_ = 0;
  std::atomic<int> httpPortSetting_ = 0;
  int httpsPort_ = 0;
  int httpsPortSetting_ = 0;
  std::atomic<bool> httpsOnly_{false};
  std::string httpsCertificate_, httpsFingerprint_;
  bool stopped_ = false;
};

}  // namespace orl
