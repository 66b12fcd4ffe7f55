#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/PasswordScrambler.h"

namespace orl {

// The embedded database engine shared by every thread of a program: one SQLite file per table in
// the database folder ("ACTION.FF2", "TEST.FF2", "TEST_DATA.FF2", "TEST_EVENT.FF2"), opened by
// short-lived TDBClient connections. It also carries what stored records need besides the files:
// the clock for time stamps and the password scrambler. Thread-safe.
class TDBServer {
 public:
  static constexpr int kRequestTimeoutMs = 300000;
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

  // Refuses new connections and waits until every connected client has disconnected.
  void Shutdown();
  bool IsRunning() const;

  const std::string& DatabaseFolder() const { return folder_; }
  // Full path of a table's file.
  std::string TableFile(const std::string& table) const { return folder_ + table + ".FF2"; }
  const Clock& GetClock() const { return clock_; }
  const PasswordScrambler& Scrambler() const { return scrambler_; }

 private:
  friend class TDBClient;
  bool Enter();  // a client connects; false when the engine is not running
  void Leave();

  std::string folder_;
  const Clock& clock_;
  PasswordScrambler scrambler_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool running_ = false;
  std::vector<std::string> damaged_;
  int clients_ = 0;
};

}  // namespace orl
