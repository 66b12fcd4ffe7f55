#include "common/TDBServer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/DatabaseError.h"
#include "common/KeptConnection.h"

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
  std::vector<std::unique_ptr<KeptConnection>> closing;
  {
    std::unique_lock g(mu_);
    running_ = false;
    idleCv_.wait(g, [this] { return clients_ == 0; });
    closing.swap(idle_);
  }
  closing.clear();  // closed outside the lock: the last close checkpoints the log
}

void TDBServer::CloseConnections() {
  std::vector<std::unique_ptr<KeptConnection>> closing;
  {
    std::lock_guard g(mu_);
    ++generation_;
    closing.swap(idle_);
  }
}

std::unique_ptr<KeptConnection> TDBServer::TakeConnection() {
  std::uint64_t generation;
  std::vector<std::unique_ptr<KeptConnection>> stale;
  std::unique_ptr<KeptConnection> found;
  {
    std::lock_guard g(mu_);
    generation = generation_;
    while (!idle_.empty() && !found) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      if (c->FilesUnchanged())
        found = std::move(c);
      else
        stale.push_back(std::move(c));  // a file was replaced, removed or created: never used again
    }
  }
  stale.clear();
  if (found) return found;
  return std::make_unique<KeptConnection>(*this, generation);
}

void TDBServer::GiveConnection(std::unique_ptr<KeptConnection> connection, bool reusable) {
  if (!connection) return;
  {
    std::lock_guard g(mu_);
    if (reusable && running_ && connection->Generation() == generation_ && idle_.size() < kMaxIdleConnections) {
      idle_.push_back(std::move(connection));
      return;
    }
  }
  connection.reset();
}

namespace {
// The batch of the calling thread; a thread has at most one, for one engine.
struct ThreadBatchSlot {
  const TDBServer* engine = nullptr;
  std::unique_ptr<TDBServer::Batch> batch;
};
thread_local ThreadBatchSlot tlsBatch;
}  // namespace

TDBServer::Batch* TDBServer::ThreadBatch() const { return tlsBatch.engine == this ? tlsBatch.batch.get() : nullptr; }

bool TDBServer::BeginBatch() {
  if (tlsBatch.batch) return false;
  if (!Enter()) return false;
  std::unique_ptr<KeptConnection> connection;
  try {
    connection = TakeConnection();
  } catch (const std::exception&) {
    Leave();
    return false;
  }
  // A batch holds the results of runs: a test's row there (counters, status, dates) is rewritten by
  // its next run, so like the values and events it is not synced at every commit. A power loss can
  // lose the last results; a kill of the process loses nothing answered. Edits keep FULL.
  connection->SetSynchronous("TEST", "NORMAL");
  if (sqlite3_exec(connection->Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    connection->SetSynchronous("TEST", KeptConnection::SynchronousFor("TEST"));
    const bool reusable = sqlite3_get_autocommit(connection->Handle()) != 0;
    GiveConnection(std::move(connection), reusable);
    Leave();
    return false;
  }
  tlsBatch.engine = this;
  tlsBatch.batch = std::make_unique<Batch>();
  tlsBatch.batch->connection = std::move(connection);
  return true;
}

bool TDBServer::CommitBatch() {
  if (tlsBatch.engine != this || !tlsBatch.batch) return false;
  std::unique_ptr<Batch> batch = std::move(tlsBatch.batch);
  tlsBatch.engine = nullptr;
  sqlite3* db = batch->connection->Handle();
  bool committed = !batch->broken && sqlite3_get_autocommit(db) == 0 &&
                   sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!committed) {
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    for (auto& undo : batch->undo) {
      try {
        undo();
      } catch (...) {
        // an undo step only marks records; nothing of it may stop the others
      }
    }
  }
  // The connection goes back to the pool for anyone's edits: the level of configuration again, or
  // not back at all when it cannot be set.
  const bool reusable = sqlite3_get_autocommit(db) != 0 && batch->connection->Cache()->Taken() == 0 &&
                        batch->connection->SetSynchronous("TEST", KeptConnection::SynchronousFor("TEST"));
  GiveConnection(std::move(batch->connection), reusable);
  Leave();
  return committed;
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
  if (--clients_ == 0) idleCv_.notify_all();
}

}  // namespace orl
