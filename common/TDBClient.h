#pragma once

#include <string>

#include "common/SqlStatement.h"

struct sqlite3;

namespace orl {

class TDBServer;

// A short-lived connection to the shared engine: one SQLite connection to which every table file
// that exists is attached, so statements name the tables ACTION, TEST, TEST_DATA and TEST_EVENT
// directly (the database the tables form is known as "VT"). A table whose file is missing is simply
// absent: statements on it fail with the engine's "no such table" error, and no file is ever
// created here. Create one per operation, on one thread; never share it.
class TDBClient {
 public:
  TDBClient() = default;
  ~TDBClient();
  TDBClient(const TDBClient&) = delete;
  TDBClient& operator=(const TDBClient&) = delete;

  // Connects to the engine. Throws DatabaseError when the engine is not running or the files
  // cannot be opened.
  void Connect(TDBServer& engine);
  // Closes the connection, rolling back an open transaction. Never throws.
  void Disconnect();

  // Statements on the connected database; throw DatabaseError.
  SqlStatement Prepare(const std::string& sql);
  int Execute(const std::string& sql);
  void StartTransaction();
  void Commit();
  // Rolls back an open transaction; never throws.
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  sqlite3* Handle() const { return db_; }

 private:
  TDBServer* engine_ = nullptr;
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace orl
