#include "service/engine/TVTKernel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "common/Guid.h"
#include "common/Registry.h"
#include "common/TDBClient.h"
#include "common/TableSchema.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/engine/MainThreadQueue.h"
#include "service/http/MimeTypes.h"
#include "service/http/RequestGate.h"
#include "service/http/SelfSignedCertificate.h"
#include "service/platform/ProcessFigureSource.h"

namespace orl {
namespace {

// Answers one request on a request thread of the web server. The kernel is touched only once the
// gate has admitted the request; the stop waits for admitted requests before it tears the kernel
// down.
HttpAnswer AnswerRequest(TVTKernel& kernel, const KernelEnvironment& env, RequestGate& gate,
                         HttpIncomingRequest& request) {
  auto page = [](int status, const char* heading, bool close) {
    HttpAnswer answer;
    answer.status = status;
    answer.reason = HttpReasonText(status);
    answer.close = close;
    answer.headers.emplace_back("Content-Type", "text/html");
    answer.body = std::string("<html><head><title>") + heading + "</title></head><body><h1>" + heading +
                  "</h1></body></html>";
    return answer;
  };
  if (!gate.Enter()) return page(503, "Service Unavailable", true);  // the service is stopping
  struct Admitted {
    RequestGate& gate;
    ~Admitted() { gate.Leave(); }
  } admitted{gate};
  try {
    if (env.httpHandler) return env.httpHandler(kernel, request);
    return page(404, "Not Found", false);
  } catch (const std::exception& e) {
    HttpAnswer answer;
    answer.status = 500;
    answer.reason = HttpReasonText(500);
    answer.headers.emplace_back("Content-Type", "text/plain");
    answer.body = e.what();
    return answer;
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TVTKernel::TVTKernel(KernelEnvironment env, bool& started)
    : env_(std::move(env)), skipped_(std::make_unique<SkippedRuns>(*env_.clock)) {
  programFolder_ = env_.programFolder;
  if (programFolder_.empty() || programFolder_.back() != '/') programFolder_ += '/';
  templateFolder_ = programFolder_ + "vtpages";
  databaseFolder_ = programFolder_ + "database";
  started = true;
  try {
    scrambler_ = PasswordScrambler::FromRegistry(*env_.registry);
  } catch (const std::exception& e) {
    startError_ = std::string("cannot read the password key phrase: ") + e.what();
    started = false;
  }
  // 1. The database engine.
  db_ = std::make_unique<TDBServer>(databaseFolder_, *env_.clock, scrambler_);
  dbProblems_ = db_->Start();
  storage_ = std::make_unique<SettingsStorage>(*env_.registry, scrambler_, programFolder_);
  // 2. The HTTP server is created when it binds (Start, step 4), with automatic sessions.
  // 3. The second half of construction.
  if (started) Start(started);
  if (!started) Stop();
}

TVTKernel::~TVTKernel() {
  Stop();
  if (db_) db_->Shutdown();
  http_.reset();
}

void TVTKernel::Start(bool& started) {
  // 1. The empty worker pool.
  if (env_.runServices) {
    WorkerPoolOptions options = env_.workerOptions;
    options.maintenance = &maintenance_;
    workers_ = std::make_unique<WorkerPool>(*env_.clock, *env_.mainQueue, *env_.runServices, options);
    scheduler_ = std::make_unique<TestScheduler>(tests_, *workers_, *env_.clock, skipped_.get());
  }
  // 2. Template folder and table TEST.
  if (!IsDirectory(templateFolder_)) {
    startError_ = "the template folder " + templateFolder_ + " does not exist";
    started = false;
    return;
  }
  // A table file that failed the start-up check is not used: monitoring without its rows (TEST
  // read as empty, say) would look like a working service that watches nothing.
  if (!db_->DamagedTables().empty()) {
    startError_ = DamagedTablesMessage();
    started = false;
    return;
  }
  if (!EnsureTestTable(*db_)) {
    startError_ = "the table TEST cannot be created in " + databaseFolder_;
    started = false;
    return;
  }
  // 3. Settings and tests.
  try {
    LoadTests(tests_);
    maintenance_.Reload(*db_);
  } catch (const std::exception& e) {
    startError_ = std::string("the settings cannot be read: ") + e.what();
    started = false;
    return;
  }
  // 4, 5. Listen on HTTPPort.
  std::string error;
  if (!StartHttpServer(error)) {
    startError_ = error;
    started = false;
  }
  // 6. The one-time import of the old data file.
  const std::string legacyFile = programFolder_ + "vtdata.xml";
  try {
    if (env_.importLegacyData && !env_.registry->ValueExists(kProductKey, kLegacyImportMarker) &&
        ::access(legacyFile.c_str(), F_OK) == 0)
      env_.importLegacyData(*this);
  } catch (const std::exception&) {
    // The import reports nothing; a failure leaves what it did so far.
  }
  if (!started) return;
  // 7. Sweeper, check and backup threads.
  StartUtilityThreads();
}

bool TVTKernel::StartHttpServer(std::string& error) {
  const int configured = Settings().HTTPPort;
  if (!env_.anyFreeHttpPort && (configured < 1 || configured > 65535)) {
    // Never cut to 16 bits: 65536 or 0 would listen on a random port, 70000 on 4464.
    error = "the web interface cannot listen on port " + std::to_string(configured) + ": HTTPPort must be between 1 and 65535";
    return false;
  }
  const int port = env_.anyFreeHttpPort ? 0 : configured;
  httpPortSetting_ = configured;
  const TSettings settings = Settings();
  std::shared_ptr<const TlsServerContext> tls;
  try {
    tls = PrepareHttps(settings);
  } catch (const std::exception& e) {
    error = "the web interface cannot serve HTTPS on port " + std::to_string(settings.HttpsPort) + ": " + e.what();
    return false;
  }
  try {
    // The gate is held by the handler as well: a request thread that outlives the stop still finds it.
    auto gate = requests_;
    HttpFrontEnd::InlineHandler answerAtOnce;
    if (env_.httpInlineHandler) {
      answerAtOnce = [this, gate](const HttpIncomingRequest& request) -> std::optional<HttpAnswer> {
        // Past the stop's start the request goes on to a request thread, which answers 503.
        if (!gate->Enter()) return std::nullopt;
        struct Admitted {
          RequestGate& gate;
          ~Admitted() { gate.Leave(); }
        } admitted{*gate};
        return env_.httpInlineHandler(*this, request);
      };
    }
    HttpFrontEnd::HeadGate beforeBody;
    if (env_.httpHeadGate) {
      beforeBody = [this, gate](const HttpRequestHead& head, const std::string& address) -> std::optional<HttpAnswer> {
        if (!gate->Enter()) return std::nullopt;
        struct Admitted {
          RequestGate& gate;
          ~Admitted() { gate.Leave(); }
        } admitted{*gate};
        return env_.httpHeadGate(*this, head, address);
      };
    }
    http_ = std::make_unique<HttpFrontEnd>(
        env_.httpOptions,
        [this, gate](HttpIncomingRequest& request) { return AnswerRequest(*this, env_, *gate, request); },
        std::move(answerAtOnce), std::move(beforeBody));
    if (tls) {
      httpsPort_ = 0;
      httpPort_ = http_->Start(port, env_.anyFreeHttpPort ? 0 : settings.HttpsPort, tls);
      httpsPort_ = http_->TlsPort();
      httpsPortSetting_ = settings.HttpsPort;
      httpsOnly_.store(settings.HttpsOnly, std::memory_order_release);
    } else {
      httpPort_ = http_->Start(port);
    }
    return true;
  } catch (const std::exception& e) {
    error = "the web interface cannot listen on port " + std::to_string(configured) +
            (tls ? " or HTTPS port " + std::to_string(settings.HttpsPort) : std::string()) + ": " + e.what();
  }
  http_.reset();
  httpPort_ = 0;
  return false;
}

std::shared_ptr<const TlsServerContext> TVTKernel::PrepareHttps(const TSettings& settings) {
  if (settings.HttpsPort == 0) return nullptr;
  if (!env_.anyFreeHttpPort && (settings.HttpsPort < 1 || settings.HttpsPort > 65535 ||
                                settings.HttpsPort == settings.HTTPPort))
    throw std::runtime_error("HttpsPort must be between 1 and 65535 and differ from HTTPPort");
  std::string certificate = settings.CertificateFile, key = settings.KeyFile;
  if (certificate.empty() != key.empty())
    throw std::runtime_error("CertificateFile and KeyFile must be set together (or neither, for a self-signed pair)");
  if (certificate.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    const SelfSignedCertificate::Files files = SelfSignedCertificate::Ensure(databaseFolder_, host);
    certificate = files.certificate;
    key = files.key;
  }
  auto context = TlsServerContext::FromFiles(certificate, key);
  httpsCertificate_ = certificate;
  httpsFingerprint_ = context->Fingerprint();
  return context;
}

void TVTKernel::StartUtilityThreads() {
  auto make = [this](int mode, const std::function<void(TVTKernel&, TUtilityThread&)>& loop) {
    TUtilityThread::Body body;
    if (loop) body = [this, loop](TUtilityThread& t) { loop(*this, t); };
    auto thread = std::make_unique<TUtilityThread>(mode, std::move(body));
    thread->Start();
    return thread;
  };
  sweeper_ = make(TUtilityThread::kSweeper, env_.sweeperLoop);
  check_ = make(TUtilityThread::kCheck, env_.checkLoop);
  backup_ = make(TUtilityThread::kBackup, env_.backupLoop);
}

void TVTKernel::Stop() { Stop(std::chrono::steady_clock::now() + env_.workerOptions.stopGrace); }

void TVTKernel::Stop(std::chrono::steady_clock::time_point deadline) {
  if (stopped_) return;
  stopped_ = true;
  // 1. No test starts from now on (this also frees a pass waiting for a worker), then the utility
  // threads end.
  if (workers_) workers_->BeginStop();
  for (auto* t : {sweeper_.get(), check_.get(), backup_.get()})
    if (t) t->Stop();
  // 2. The workers: runs in progress finish (until the deadline) before the engine shuts down.
  if (workers_) workersLeftRunning_ = workers_->Stop(deadline);
  // 3. The HTTP server: no new connection, no new request; requests already running finish (within
  // the same deadline) before the test list, the sessions and the database go. Then every
  // connection left (idle ones, or a request past the deadline) is cut off.
  if (http_) http_->StopAccepting();
  requestsLeftRunning_ = requests_->CloseAndWaitUntil(deadline);
  // Answers already made are written (for at most a second, and not past the deadline when it is
  // further off), then every connection is cut off.
  if (http_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    http_->Stop(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
  }
  httpPort_ = 0;
  httpsPort_ = 0;
  // 4. The test list (records live on while a request still holds them).
  tests_.Clear();
}

std::string TVTKernel::DamagedTablesMessage() {
  std::string backupLocation = programFolder_ + "backup";
  try {
    TSettings settings;
    storage_->ReadSettings(settings);
    backupLocation = settings.BackupLocation;
  } catch (const std::exception&) {
    // The default location is named.
  }
  if (!backupLocation.empty() && backupLocation.back() != '/') backupLocation += '/';
  std::string text;
  for (const auto& table : db_->DamagedTables()) {
    const std::string file = db_->TableFile(table);
    const std::string copy = backupLocation + table + ".FF2";
    struct stat st {};
    if (!text.empty()) text += "; ";
    text += "the table file " + file + " is damaged and is left as it is";
    for (const auto& problem : dbProblems_)
      if (problem.compare(0, table.size() + 5, table + ".FF2:") == 0) text += " (" + problem.substr(table.size() + 6) + ")";
    if (::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      text += ": restore it from the daily copy " + copy;
    else
      text += ": there is no daily copy in " + backupLocation + "; restore it from a backup of your own";
  }
  return text;
}

void TVTKernel::LoadTests(TestList& list) {
  TSettings loaded;
  storage_->ReadSettings(loaded);
  {
    std::lock_guard g(settingsMu_);
    settings_ = loaded;
    PublishSettingsLocked();
  }
  ApplyEngineSettings(loaded);
  // One query for every test and one for every action, handed out to the records: start-up costs
  // two statements, not two operations per test.
  std::vector<std::shared_ptr<TServerConnection>> records;
  try {
    TDBClient db;
    db.Connect(*db_);
    std::unordered_map<std::string, std::size_t> byGuid;  // upper-case GUID -> index in records
    try {
      auto st = db.Prepare(TServerConnection::RowQuery() + " ORDER BY TEST.rowid");
      while (st.Step()) {
        const std::string guid = st.Text("GUID");
        // GUIDs reach pages, links and the status feed; a row with anything else in its place was
        // not written by this service and is left out.
        if (!IsGuidForm(guid)) {
          std::fprintf(stderr, "ORL: a test in TEST.FF2 has no valid GUID and is not loaded: %s\n",
                       GuidForMessage(guid).c_str());
          continue;
        }
        auto record = std::make_shared<TServerConnection>(*db_);
        record->Update([&](TestFields& t) { t.GUID = guid; });
        record->LoadFromRow(st);
        byGuid.emplace(Upper(guid), records.size());
        records.push_back(std::move(record));
      }
    } catch (const std::exception&) {
      // Loading ends silently; the tests read so far are monitored.
    }
    // Each test's actions in GUID order, as its own query would list them (PARENT_GUID compares
    // without regard to letter case).
    std::vector<bool> ended(records.size(), false);
    try {
      auto st = db.Prepare("SELECT * FROM ACTION ORDER BY GUID COLLATE NOCASE");
      while (st.Step()) {
        const auto it = byGuid.find(Upper(st.Text("PARENT_GUID")));
        if (it == byGuid.end() || ended[it->second]) continue;
        if (!records[it->second]->LoadActionRow(st)) ended[it->second] = true;
      }
    } catch (const std::exception& e) {
      for (std::size_t i = 0; i < records.size(); ++i)
        if (!ended[i]) records[i]->FailActionsLoad(e.what());
    }
  } catch (const std::exception&) {
    // No connection: no test is loaded.
  }
  for (auto& record : records) list.Add(std::move(record));
}

void TVTKernel::ClearAllHistory() {
  TDBClient db;
  try {
    db.Connect(*db_);
    db.StartTransaction();
    db.Execute("DELETE FROM TEST_EVENT");
    db.Execute("DELETE FROM TEST_DATA");
    db.Commit();
  } catch (const std::exception&) {
    db.Rollback();
  }
}

void TVTKernel::RunScheduler() {
  if (scheduler_) scheduler_->RunScheduler(Settings());
}

void TVTKernel::CheckNow(bool all, const std::string& guid) {
  if (scheduler_) scheduler_->CheckNow(Settings(), all, guid);
}

std::shared_ptr<TConnectionThread> TVTKernel::AcquireWorker(const std::string& guid) {
  return workers_ ? workers_->AcquireWorker(guid) : nullptr;
}

std::vector<WorkerInfo> TVTKernel::WorkerSnapshot() const {
  return workers_ ? workers_->Snapshot() : std::vector<WorkerInfo>{};
}

HttpStatusCounts::Totals TVTKernel::HttpAnswerCounts() const {
  return http_ ? http_->AnswerCounts() : HttpStatusCounts::Totals{};
}

std::size_t TVTKernel::MainQueueLength() const { return env_.mainQueue ? env_.mainQueue->Waiting() : 0; }

std::optional<ProcessFigures> TVTKernel::ProcessFiguresNow() const {
  return env_.processFigures ? env_.processFigures->Read() : std::nullopt;
}

std::string TVTKernel::GetMimeType(const std::string& name) const { return MimeTypeForFile(name); }

TSettings TVTKernel::Settings() const {
  std::lock_guard g(settingsMu_);
  return settings_;
}

void TVTKernel::ChangeSettings(const std::function<void(TSettings&)>& change) {
  std::lock_guard g(settingsMu_);
  TSettings next = settings_;
  change(next);
  storage_->WriteSettings(next);  // throws before the working copy changes
  settings_ = std::move(next);
  PublishSettingsLocked();
  ApplyEngineSettings(settings_);
}

void TVTKernel::PublishSettingsLocked() {
  monitoringOn_.store(settings_.ServiceStatus, std::memory_order_release);
  webLogInSet_.store(!settings_.Username.empty(), std::memory_order_release);
}

TSettings TVTKernel::ReloadSettings() {
  TSettings loaded;
  storage_->ReadSettings(loaded);
  {
    std::lock_guard g(settingsMu_);
    settings_ = loaded;
    PublishSettingsLocked();
  }
  ApplyEngineSettings(loaded);
  return loaded;
}

void TVTKernel::ApplyEngineSettings(const TSettings& settings) {
  if (env_.mainQueue) env_.mainQueue->SetPause(std::chrono::milliseconds(settings.MainThreadPause));
  if (workers_) workers_->SetStartDelay(std::chrono::milliseconds(settings.WorkerStartDelay));
}

}  // namespace orl
