#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/SqlStatement.h"

struct sqlite3;

namespace orl {

class KeptConnection;
class TDBServer;

// The connection of one operation to the shared engine: statements name the tables ACTION, TEST,
// TEST_DATA and TEST_EVENT directly (the database the tables form is known as "VT"). A table whose
// file is missing is simply absent: statements on it fail with the engine's "no such table" error,
// and no file is ever created here. Create one per operation, on one thread; never share it.
//
// Connect borrows one of the engine's kept connections (opened once with the files attached, its
// statements prepared once and reused) and Disconnect gives it back; on a thread with an open batch
// (TDBServer::BeginBatch) it shares the batch's connection, and the transaction methods below work
// on a savepoint inside the batch's transaction.
class TDBClient {
 public:
  TDBClient();
  ~TDBClient();
  TDBClient(const TDBClient&) = delete;
  TDBClient& operator=(const TDBClient&) = delete;

  // Connects to the engine. Throws DatabaseError when the engine is not running or the files
  // cannot be opened.
  void Connect(TDBServer& engine);
  // Ends the operation: rolls back an open transaction and gives the connection back. Never throws.
  void Disconnect();

  // Statements on the connected database; throw DatabaseError. Every SqlStatement from Prepare must
  // end before Disconnect.
  SqlStatement Prepare(const std::string& sql);
  int Execute(const std::string& sql);
  // BEGIN IMMEDIATE .. COMMIT, or a savepoint and its release inside a batch.
  void StartTransaction();
  void Commit();
  // Rolls back an open transaction (inside a batch: back to its savepoint); never throws.
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // Whether this client works inside a batch of its thread.
  bool InBatch() const { return batch_ != nullptr; }
  // Registers a step that restores the memory side of a change this operation made (a record's
  // Modified flag) when the batch it belongs to ends without being committed; it runs on this
  // thread inside TDBServer::CommitBatch. Does nothing outside a batch. The objects it uses must
  // outlive the batch.
  void WhenBatchUndone(std::function<void()> undo);

  sqlite3* Handle() const { return db_; }

 private:
  TDBServer* engine_ = nullptr;
  std::unique_ptr<KeptConnection> connection_;  // borrowed from the engine; null inside a batch
  void* batch_ = nullptr;                       // TDBServer::Batch of this thread, when in one
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace orl
