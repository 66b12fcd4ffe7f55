#include "common/TDBClient.h"

#include <sqlite3.h>

#include "common/DatabaseError.h"
#include "common/KeptConnection.h"
#include "common/TDBServer.h"

namespace orl {
namespace {

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db));
}

// The savepoint that stands for an operation's own transaction inside a batch.
constexpr const char* kSavepoint = "SAVEPOINT orl_op";
constexpr const char* kRelease = "RELEASE orl_op";
constexpr const char* kRollbackTo = "ROLLBACK TO orl_op";

}  // namespace

TDBClient::TDBClient() = default;
TDBClient::~TDBClient() { Disconnect(); }

void TDBClient::Connect(TDBServer& engine) {
  Disconnect();
  if (TDBServer::Batch* batch = engine.ThreadBatch()) {
    db_ = batch->connection->Handle();
    batch_ = batch;
    // An operation before this one lost the batch's transaction (the batch is already failed):
    // what follows still must not be stored on its own, so it runs in a new transaction that the
    // failed commit rolls back.
    if (sqlite3_get_autocommit(db_) != 0) {
      try {
        Exec(db_, "BEGIN IMMEDIATE");
      } catch (...) {
        db_ = nullptr;
        batch_ = nullptr;
        throw;
      }
    }
    return;
  }
  if (!engine.Enter()) throw DatabaseError("The database engine is not running");
  engine_ = &engine;
  try {
    connection_ = engine.TakeConnection();
  } catch (...) {
    Disconnect();
    throw;
  }
  db_ = connection_->Handle();
}

void TDBClient::Disconnect() {
  if (batch_) {
    auto* batch = static_cast<TDBServer::Batch*>(batch_);
    if (inTransaction_) {
      sqlite3_exec(db_, kRollbackTo, nullptr, nullptr, nullptr);
      sqlite3_exec(db_, kRelease, nullptr, nullptr, nullptr);
    }
    if (sqlite3_get_autocommit(db_) != 0) batch->broken = true;  // the batch's transaction is gone
    batch_ = nullptr;
    db_ = nullptr;
    inTransaction_ = false;
    return;
  }
  if (db_) {
    if (inTransaction_ || sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    db_ = nullptr;
  }
  inTransaction_ = false;
  if (engine_) {
    // A connection with a statement still held, or a transaction that would not end, is not lent again.
    const bool reusable =
        connection_ && connection_->Cache()->Taken() == 0 && sqlite3_get_autocommit(connection_->Handle()) != 0;
    engine_->GiveConnection(std::move(connection_), reusable);
    engine_->Leave();
    engine_ = nullptr;
  }
}

SqlStatement TDBClient::Prepare(const std::string& sql) {
  if (!db_) throw DatabaseError("Database not connected");
  if (batch_) return SqlStatement(db_, sql, static_cast<TDBServer::Batch*>(batch_)->connection->Cache());
  return SqlStatement(db_, sql, connection_->Cache());
}

int TDBClient::Execute(const std::string& sql) { return Prepare(sql).Execute(); }

void TDBClient::StartTransaction() {
  if (!db_) throw DatabaseError("Database not connected");
  Exec(db_, batch_ ? kSavepoint : "BEGIN IMMEDIATE");
  inTransaction_ = true;
}

void TDBClient::Commit() {
  if (!db_) throw DatabaseError("Database not connected");
  Exec(db_, batch_ ? kRelease : "COMMIT");
  inTransaction_ = false;
}

void TDBClient::Rollback() {
  if (db_ && inTransaction_) {
    if (batch_) {
      sqlite3_exec(db_, kRollbackTo, nullptr, nullptr, nullptr);
      sqlite3_exec(db_, kRelease, nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  inTransaction_ = false;
}

void TDBClient::WhenBatchUndone(std::function<void()> undo) {
  if (batch_) static_cast<TDBServer::Batch*>(batch_)->undo.push_back(std::move(undo));
}

}  // namespace orl
