/*
 * Lends idle statements out by SQL text: Take removes one from the map, so no two users share it,
 * and Give resets it before putting it back.
 */
#include "common/StatementCache.h"

#include <sqlite3.h>

namespace orl {

StatementCache::~StatementCache() { Detach(); }

sqlite3_stmt* StatementCache::Take(const std::string& sql) {
  if (detached_) return nullptr;
  const auto it = idle_.find(sql);
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  idle_.erase(it);
  ++taken_;
  return stmt;
}

void StatementCache::Give(std::string sql, sqlite3_stmt* stmt) {
  // Counted down even for a null statement; the test keeps the unsigned count from wrapping below
  // zero.
  if (taken_ > 0) --taken_;
  if (!stmt) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (detached_ || idle_.size() >= kMaxIdle) {
    sqlite3_finalize(stmt);
    return;
  }
  idle_.emplace(std::move(sql), stmt);
}

void StatementCache::Detach() {
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  detached_ = true;
}

}  // namespace orl
