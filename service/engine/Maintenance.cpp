#include "service/engine/Maintenance.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/Text.h"
#include "service/core/TSettings.h"
#include "service/engine/TUtilityThread.h"
#include "service/engine/TVTKernel.h"

namespace fs = std::filesystem;

namespace orl {
namespace {

constexpr const char* kTableFiles[] = {"ACTION.FF2", "TEST.FF2", "TEST_DATA.FF2", "TEST_EVENT.FF2"};
constexpr auto kSweepPause = std::chrono::minutes(15);
constexpr auto kBackupPause = std::chrono::minutes(1);

// Last write of a file as a date-time; false when it cannot be read.
bool LastWrite(const fs::path& file, double& when) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return false;
  const auto sys = std::chrono::file_clock::to_sys(t);
  when = DateTimeFromUnixMicros(std::chrono::duration_cast<std::chrono::microseconds>(sys.time_since_epoch()).count());
  return true;
}

void CleanFolder(const fs::path& folder, const std::string& extension, double now) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec)) || sec) continue;
    if (Lower(file.extension().string()) != extension) continue;
    double written = 0;
    if (!LastWrite(file, written)) continue;
    if (now - written > kImageCacheMaxAgeDays) fs::remove(file, sec);  // a file that stays is left alone
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Closes a SQLite handle when it goes out of scope.
struct SqliteHandle {
  sqlite3* db = nullptr;
  ~SqliteHandle() {
    if (db) sqlite3_close_v2(db);
  }
};

}  // namespace

void CleanImageCache(const std::string& templateFolder, double now) {
  try {
    CleanFolder(fs::path(templateFolder) / "userimages", ".jpg", now);
    CleanFolder(fs::path(templateFolder) / "reports", ".pdf", now);
  } catch (...) {
    // Nothing of the cache is worth failing a sweep for.
  }
}

std::string SweepDatabase(TDBServer& engine, int rawPeriod, int eventPeriod, double now) {
  const double dataLimit = now - rawPeriod;
  const double eventLimit = IncMonth(now, -eventPeriod);
  std::string failure;
  try {
    TDBClient db;
    db.Connect(engine);
    auto data = db.Prepare("DELETE FROM TEST_DATA WHERE DATA_TIMESTAMP < :SEARCHDATE");
    data.Bind("SEARCHDATE", dataLimit);
    data.Execute();
    auto events = db.Prepare("DELETE FROM TEST_EVENT WHERE EVENT_TIMESTAMP < :SEARCHDATE");
    events.Bind("SEARCHDATE", eventLimit);
    events.Execute();
  } catch (const std::exception& e) {
    failure = std::string("Fail - SweeperThread: ") + e.what();
  }
  // Plain text: the thread-information page escapes it when it shows it.
  std::string text = "Sweep completed at " + FormatDateTime(now) + ". 0 data records older than " +
                     FormatDateTime(dataLimit) + " cleaned out. 0 event records older than " +
                     FormatDateTime(eventLimit) + " cleaned out.";
  // A failed statement stays visible on the thread-information page.
  if (!failure.empty()) text += " " + failure;
  return text;
}

void SweepOnce(TUtilityThread& thread, TDBServer& engine, const std::string& templateFolder, const TSettings& settings,
               double now) {
  thread.SetState("cleaning image cache");
  CleanImageCache(templateFolder, now);
  thread.SetState("cleaning database if it is time");
  thread.SetMessage(SweepDatabase(engine, settings.RawPeriod, settings.EventPeriod, now));
}

void CopyFileTo(const std::string& source, const std::string& destination) {
  std::string target = destination;
  std::error_code ec;
  if (fs::is_directory(target, ec)) target = JoinPath(target, fs::path(source).filename().string());
  const std::string cannotOpen = "Cannot open file " + source;
  const std::string cannotCreate = "Cannot create file " + target;

  // The source, as a database that can be read.
  SqliteHandle src;
  if (!fs::is_regular_file(source, ec) ||
      sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    throw std::runtime_error(cannotOpen);
  sqlite3_busy_timeout(src.db, TDBServer::kRequestTimeoutMs);
  if (sqlite3_exec(src.db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(cannotOpen);

  // Never over the source itself (a backup location that is the database folder): renaming a copy
  // over a table file the engine has open would cut the engine off its own data.
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) throw std::runtime_error(cannotCreate);

  // The copy is written beside the target and renamed over it once it is complete.
  const std::string part = target + ".part";
  {
    std::ofstream create(part, std::ios::binary | std::ios::trunc);
    if (!create) throw std::runtime_error(cannotCreate);
  }
  bool copied = false;
  {
    SqliteHandle dst;
    if (sqlite3_open_v2(part.c_str(), &dst.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(dst.db, TDBServer::kRequestTimeoutMs);
      if (sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main")) {
        int rc;
        // One step copies everything under one read transaction: a consistent snapshot, while the
        // write-ahead log lets the service go on writing meanwhile.
        while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        copied = sqlite3_backup_finish(backup) == SQLITE_OK && rc == SQLITE_DONE;
      }
      // A self-contained file: no write-ahead log beside the copy.
      if (copied) copied = sqlite3_exec(dst.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  if (!copied) {
    fs::remove(part, ec);
    throw std::runtime_error(cannotCreate);
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    throw std::runtime_error(cannotCreate);
  }
}

bool BackupIfDue(TUtilityThread& thread, const std::string& programFolder, const TSettings& settings, double now) {
  std::tm at{}, planned{};
  DecodeDateTime(now, at);
  DecodeDateTime(settings.BackupTime, planned);
  if (at.tm_hour != planned.tm_hour || at.tm_min != planned.tm_min) return false;
  try {
    fs::create_directories(settings.BackupLocation);
    const std::string databaseFolder = JoinPath(programFolder, "database");
    for (const char* file : kTableFiles)
      CopyFileTo(JoinPath(databaseFolder, file), JoinPath(settings.BackupLocation, file));
  } catch (const std::exception& e) {
    thread.SetMessage(e.what());
    return false;
  }
  thread.SetMessage("");
  return true;
}

void SweeperThreadLoop(TVTKernel& kernel, TUtilityThread& thread) {
  thread.SetState("starting");
  while (!thread.StopRequested()) {
    try {
      SweepOnce(thread, kernel.Database(), kernel.TemplateFolder(), kernel.Settings(), kernel.GetClock().Now());
    } catch (const std::exception& e) {
      thread.SetMessage(std::string("Utility Thread Exception: ") + e.what());
    } catch (...) {
      thread.SetMessage("Utility Thread Exception: unknown error");
    }
    thread.SetState("sleeping");
    if (!thread.SleepFor(kSweepPause)) break;
  }
}

void BackupThreadLoop(TVTKernel& kernel, TUtilityThread& thread) {
  using Steady = std::chrono::steady_clock;
  thread.SetState("starting");
  auto planned = Steady::now();
  while (!thread.StopRequested()) {
    thread.SetState("backing up file if it is time");
    try {
      BackupIfDue(thread, kernel.ProgramFolder(), kernel.Settings(), kernel.GetClock().Now());
    } catch (const std::exception& e) {
      thread.SetMessage(std::string("Utility Thread Exception: ") + e.what());
    } catch (...) {
      thread.SetMessage("Utility Thread Exception: unknown error");
    }
    thread.SetState("sleeping");
    // Cycles a minute apart on a fixed grid, so the time the copies take does not push later cycles
    // past a minute and skip the backup of a day.
    planned += kBackupPause;
    const auto now = Steady::now();
    if (planned < now) planned = now + kBackupPause;
    if (!thread.SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(planned - now))) break;
  }
}

}  // namespace orl
