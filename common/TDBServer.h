#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/PasswordScrambler.h"

namespace orl {

// The embedded database engine shared by every thread of a program: one SQLite file per table in
// the database folder ("ACTION.FF2", "TEST.FF2", "TEST_DATA.FF2", "TEST_EVENT.FF2"). Operations use
// short-lived TDBClient objects; the SQLite connections behind them are kept open between
// operations (a small pool of KeptConnection, each with the files attached and its statements
// prepared), so an operation pays for neither attaching the files nor compiling its statements.
// It also carries what stored records need besides the files: the clock for time stamps and the
// password scrambler. Thread-safe.
class KeptConnection;

class TDBServer {
 public:
  static constexpr int kRequestTimeoutMs = 300000;
  // Connections kept open while no operation uses them; more at once are closed when given back.
  static constexpr std::size_t kMaxIdleConnections = 8;
  static const std::vector<std::string>& TableNames();

  // databaseFolder may end with "/" or not; it is kept with a trailing "/".
  TDBServer(std::string databaseFolder, const Clock& clock, PasswordScrambler scrambler = PasswordScrambler());
  ~TDBServer();
  TDBServer(const TDBServer&) = delete;
  TDBServer& operator=(const TDBServer&) = delete;

  // Starts the engine: each table file present is given a quick integrity check on a read-only
  // connection and, when it passes, switched to write-ahead logging (SQLite recovers an interrupted
  // transaction by itself when it opens the file). An empty file fails the check; a file that fails
  // it is never opened for writing here. Returns one line per file that failed the check or could not
  // be opened; empty when all is well. Call once, before the first client connects.
  std::vector<std::string> Start();
  // The tables ("TEST", ...) whose files failed the check of Start.
  std::vector<std::string> DamagedTables() const;

  // Refuses new connections, waits until every connected client has disconnected, and closes the
  // kept connections (the last close checkpoints each file's write-ahead log into it).
  void Shutdown();

  // Closes every kept connection no operation is using now; one in use is closed when its operation
  // ends, so the next operation opens fresh ones. Used before a table file is packed or replaced
  // in this process. Any thread.
  void CloseConnections();

  // Batches on the calling thread (the main thread, which runs the workers' writes one after the
  // other). Between BeginBatch and CommitBatch every TDBClient of this thread shares one connection
  // and one transaction: an operation's own transaction (StartTransaction .. Commit / Rollback)
  // becomes a savepoint inside it, so an operation that rolls back undoes only its own changes and
  // the others stay. Nothing of the batch is durable before CommitBatch returned true: answer the
  // callers of the operations only then.
  //
  // BeginBatch returns false when no batch could be opened (the engine is stopped, a file cannot be
  // opened, a write lock is not had within the busy time-out, or a batch is already open on this
  // thread); the caller then runs each operation alone.
  bool BeginBatch();
  // Commits the batch; true when every change of it is stored. False when the commit failed or an
  // operation lost the batch's transaction (a disk-full or I/O error rolls all of it back): then
  // nothing of the batch is stored, the undo steps registered through TDBClient::WhenBatchUndone have
  // run (a record's store marks the record modified again), and the caller runs each operation of
  // the batch again, alone and in the same order, so each gets its own result and failure text.
  // False as well when this thread has no open batch. Same thread as BeginBatch.
  bool CommitBatch();
  bool IsRunning() const;

  const std::string& DatabaseFolder() const { return folder_; }
  // Full path of a table's file.
  std::string TableFile(const std::string& table) const { return folder_ + table + ".FF2"; }
  const Clock& GetClock() const { return clock_; }
  const PasswordScrambler& Scrambler() const { return scrambler_; }

  // The state of a batch; used only by TDBServer and TDBClient.
  struct Batch;

 private:
  friend class TDBClient;
  bool Enter();  // a client connects; false when the engine is not running
  void Leave();
  // A connection for one operation (Enter() already done): an idle one whose files are unchanged,
  // else a new one. Throws DatabaseError.
  std::unique_ptr<KeptConnection> TakeConnection();
  // Takes a connection back after an operation; reusable false closes it.
  void GiveConnection(std::unique_ptr<KeptConnection> connection, bool reusable);
  // The batch open on the calling thread for this engine, or null.
  Batch* ThreadBatch() const;

  std::string folder_;
  const Clock& clock_;
  PasswordScrambler scrambler_;
  mutable std::mutex mu_;
  std::condition_variable idleCv_;
  bool running_ = false;
  std::vector<std::string> damaged_;
  int clients_ = 0;
  std::vector<std::unique_ptr<KeptConnection>> idle_;
  std::uint64_t generation_ = 0;  // raised by CloseConnections: older connections are not kept
};

// The batch open on one thread: its connection with the open transaction, whether an operation lost
// that transaction, and the undo steps to run when the batch is not committed.
struct TDBServer::Batch {
  std::unique_ptr<KeptConnection> connection;
  bool broken = false;
  std::vector<std::function<void()>> undo;
};

}  // namespace orl
