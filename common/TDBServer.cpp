#include "common/TDBServer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orl {

const std::vector<std::string>& TDBServer::TableNames() {
  static const std::vector<std::string> kNames = {"ACTION", "TEST", "TEST_DATA", "TEST_EVENT"};
  return kNames;
}

TDBServer::TDBServer(std::string databaseFolder, const Clock& clock, PasswordScrambler scrambler)
    : folder_(std::move(databaseFolder)), clock_(clock), scrambler_(std::move(scrambler)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

TDBServer::~TDBServer() { Shutdown(); }

namespace {

// The problems PRAGMA quick_check finds in an open database; empty when there are none.
std::string QuickCheck(sqlite3* db) {
  std::string problem;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) {
    problem = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const std::string line = text ? text : "";
      if (line != "ok") problem += (problem.empty() ? "" : "; ") + line;
    }
    if (problem.empty() && rc != SQLITE_DONE) problem = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return problem;
}

// Checks one existing table file without changing it: a file that is empty (no table file is) or
// fails the check is reported and never opened for writing. A sound file is then switched to
// write-ahead logging.
std::string CheckTableFile(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::string("cannot examine the file: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "the file is empty";
  std::string problem;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_busy_timeout(db, TDBServer::kRequestTimeoutMs);
    problem = QuickCheck(db);
  }
  sqlite3_close(db);
  if (!problem.empty()) return problem;
  db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_busy_timeout(db, TDBServer::kRequestTimeoutMs);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return problem;
}

}  // namespace

std::vector<std::string> TDBServer::Start() {
  std::vector<std::string> problems;
  std::vector<std::string> damaged;
  for (const auto& table : TableNames()) {
    const std::string file = TableFile(table);
    if (::access(file.c_str(), F_OK) != 0) continue;
    const std::string problem = CheckTableFile(file);
    if (problem.empty()) continue;
    problems.push_back(table + ".FF2: " + problem);
    damaged.push_back(table);
  }
  std::lock_guard g(mu_);
  damaged_ = std::move(damaged);
  running_ = true;
  return problems;
}

std::vector<std::string> TDBServer::DamagedTables() const {
  std::lock_guard g(mu_);
  return damaged_;
}

void TDBServer::Shutdown() {
  std::unique_lock g(mu_);
  running_ = false;
  idle_.wait(g, [this] { return clients_ == 0; });
}

bool TDBServer::IsRunning() const {
  std::lock_guard g(mu_);
  return running_;
}

bool TDBServer::Enter() {
  std::lock_guard g(mu_);
  if (!running_) return false;
  ++clients_;
  return true;
}

void TDBServer::Leave() {
  std::lock_guard g(mu_);
  if (--clients_ == 0) idle_.notify_all();
}

}  // namespace orl
