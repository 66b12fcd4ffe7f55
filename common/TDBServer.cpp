#include "common/TDBServer.h"

#include <sqlite3.h>
#include <unistd.h>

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

std::vector<std::string> TDBServer::Start() {
  std::vector<std::string> problems;
  for (const auto& table : TableNames()) {
    const std::string file = TableFile(table);
    if (::access(file.c_str(), F_OK) != 0) continue;
    sqlite3* db = nullptr;
    std::string problem;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      problem = db ? sqlite3_errmsg(db) : "out of memory";
    } else {
      sqlite3_busy_timeout(db, kRequestTimeoutMs);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) {
        problem = sqlite3_errmsg(db);
      } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          const std::string line = text ? text : "";
          if (line != "ok") problem += (problem.empty() ? "" : "; ") + line;
        }
        if (problem.empty() && sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_DONE &&
            sqlite3_errcode(db) != SQLITE_ROW)
          problem = sqlite3_errmsg(db);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (!problem.empty()) problems.push_back(table + ".FF2: " + problem);
  }
  std::lock_guard g(mu_);
  running_ = true;
  return problems;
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
