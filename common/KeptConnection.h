#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/StatementCache.h"

struct sqlite3;

namespace orl {

class TDBServer;

// One SQLite connection that outlives the operations using it: an in-memory main database with
// every table file that exists attached (mode=rw, so a missing file is never created; statements on
// it fail with "no such table"), the busy time-out, each file's synchronous level, and a cache of
// prepared statements. It remembers which file it attached under each table name, so a file
// replaced, removed or newly created since it opened is noticed before the next operation.
// Used by one thread at a time; TDBServer lends it out through TDBClient.
class KeptConnection {
 public:
  // Opens the connection. Throws DatabaseError when a file cannot be attached.
  KeptConnection(const TDBServer& engine, std::uint64_t generation);
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // True while every table file is still the file (or still absent) that was attached at opening.
  bool FilesUnchanged() const;

  sqlite3* Handle() const { return db_; }
  const std::shared_ptr<StatementCache>& Cache() const { return cache_; }
  std::uint64_t Generation() const { return generation_; }

  // The synchronous level a table's file is written with: "FULL" for the configuration tables
  // (ACTION, TEST), "NORMAL" for the measured values and events. In write-ahead-log mode either
  // survives a crash of the process; NORMAL can lose the last commits on a power loss.
  static const char* SynchronousFor(const std::string& table);
  // Sets the synchronous level of an attached table's file on this connection ("FULL", "NORMAL");
  // true when set or the table is not attached, false when it cannot be set now (in a transaction).
  // Only this program's own table names and levels, never outside input. The owner's thread.
  bool SetSynchronous(const std::string& table, const char* level);

 private:
  struct FileIdentity {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static FileIdentity Identify(const std::string& path);

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::vector<FileIdentity> files_;
  std::uint64_t generation_;
};

}  // namespace orl
