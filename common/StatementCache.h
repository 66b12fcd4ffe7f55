#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace orl {

// The prepared statements of one kept connection, keyed by their SQL text, so an operation that runs
// again reuses the statement instead of compiling it again. A statement is taken for the length of
// one SqlStatement and given back reset, its parameters cleared (no read stays open, no value
// lingers). Two SqlStatements of the same text at once get two statements. Belongs to the thread
// that holds the connection; not thread-safe.
class StatementCache {
 public:
  static constexpr std::size_t kMaxIdle = 64;

  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // An idle statement of this text, or null when there is none (the caller prepares one).
  sqlite3_stmt* Take(const std::string& sql);
  // Counts a statement the caller prepared for this cache as taken.
  void NoteTaken() { ++taken_; }
  // Gives a taken statement back: kept for its text, or finalized once the cache is detached or full.
  void Give(std::string sql, sqlite3_stmt* stmt);
  // Statements taken and not given back.
  std::size_t Taken() const { return taken_; }
  // Finalizes the idle statements; statements given back later are finalized at once. Called before
  // the connection closes.
  void Detach();

 private:
  sqlite3* db_;
  std::unordered_multimap<std::string, sqlite3_stmt*> idle_;
  std::size_t taken_ = 0;
  bool detached_ = false;
};

}  // namespace orl
