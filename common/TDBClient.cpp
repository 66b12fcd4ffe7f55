#include "common/TDBClient.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "common/DatabaseError.h"
#include "common/TDBServer.h"

namespace orl {

TDBClient::~TDBClient() { Disconnect(); }

void TDBClient::Connect(TDBServer& engine) {
  Disconnect();
  if (!engine.Enter()) throw DatabaseError("The database engine is not running");
  engine_ = &engine;
  try {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      throw DatabaseError(db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_busy_timeout(db_, TDBServer::kRequestTimeoutMs);
    for (const auto& table : TDBServer::TableNames()) {
      const std::string file = engine.TableFile(table);
      if (::access(file.c_str(), F_OK) != 0) continue;
      // mode=rw: the file must exist; attaching never creates a table file.
      SqlStatement attach(db_, "ATTACH DATABASE :FILE AS :NAME");
      std::string encoded = "file:";
      for (const char c : file) {
        if (c == '%' || c == '?' || c == '#') {  // characters a file URI treats specially
          char buf[4];
          std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
          encoded += buf;
        } else {
          encoded += c;
        }
      }
      encoded += "?mode=rw";
      attach.Bind("FILE", encoded).Bind("NAME", "ff_" + table);
      attach.Execute();
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TDBClient::Disconnect() {
  if (db_) {
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  inTransaction_ = false;
  if (engine_) {
    engine_->Leave();
    engine_ = nullptr;
  }
}

SqlStatement TDBClient::Prepare(const std::string& sql) {
  if (!db_) throw DatabaseError("Database not connected");
  return SqlStatement(db_, sql);
}

int TDBClient::Execute(const std::string& sql) { return Prepare(sql).Execute(); }

void TDBClient::StartTransaction() {
  Execute("BEGIN IMMEDIATE");
  inTransaction_ = true;
}

void TDBClient::Commit() {
  Execute("COMMIT");
  inTransaction_ = false;
}

void TDBClient::Rollback() {
  if (db_ && inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
}

}  // namespace orl
