/*
 * Wraps a SQLite statement from preparation to release. A caller binds the parameters, then calls
 * Step until it returns false, reading columns between steps, or calls Execute to run to the end;
 * Reset makes the statement ready for new values. The statement comes from a fresh prepare or from
 * a StatementCache, and the destructor accordingly finalizes it or gives it back.
 */
#include "common/SqlStatement.h"

#include <sqlite3.h>

#include <strings.h>

#include "common/DatabaseError.h"
#include "common/StatementCache.h"

namespace orl {

SqlStatement::SqlStatement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw DatabaseError(sqlite3_errmsg(db));
}

SqlStatement::SqlStatement(sqlite3* db, const std::string& sql, std::shared_ptr<StatementCache> cache)
    : db_(db), cache_(std::move(cache)), sql_(sql) {
  stmt_ = cache_->Take(sql);
  if (stmt_) return;
  // A throw here leaves the object unconstructed, so its destructor and Give do not run. NoteTaken
  // therefore comes only after success, or the cache's taken count would stay one too high.
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    throw DatabaseError(sqlite3_errmsg(db));
  }
  cache_->NoteTaken();
}

SqlStatement::~SqlStatement() {
  if (cache_)
    cache_->Give(std::move(sql_), stmt_);
  else
    sqlite3_finalize(stmt_);
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), cache_(std::move(other.cache_)), sql_(std::move(other.sql_)) {
  // With its cache moved away and its statement null, the other object's destructor finalizes
  // null, which SQLite ignores.
  other.stmt_ = nullptr;
}

void SqlStatement::Check(int rc) const {
  if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_));
}

int SqlStatement::Param(const char* name) const {
  const int i = sqlite3_bind_parameter_index(stmt_, (std::string(":") + name).c_str());
  if (i == 0) throw DatabaseError(std::string("Parameter '") + name + "' not found");
  return i;
}

SqlStatement& SqlStatement::Bind(const char* name, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since value may be gone before Step runs.
  Check(sqlite3_bind_text(stmt_, Param(name), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
  return *this;
}
SqlStatement& SqlStatement::Bind(const char* name, int value) {
  Check(sqlite3_bind_int(stmt_, Param(name), value));
  return *this;
}
SqlStatement& SqlStatement::Bind(const char* name, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, Param(name), value));
  return *this;
}
SqlStatement& SqlStatement::Bind(const char* name, double value) {
  Check(sqlite3_bind_double(stmt_, Param(name), value));
  return *this;
}
SqlStatement& SqlStatement::Bind(const char* name, bool value) {
  Check(sqlite3_bind_int(stmt_, Param(name), value ? 1 : 0));
  return *this;
}

bool SqlStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(sqlite3_errmsg(db_));
}

int SqlStatement::Execute() {
  while (Step()) {
  }
  // SQLite counts the rows of the connection's latest INSERT, UPDATE or DELETE, so after another
  // kind of statement this is still the earlier count.
  return sqlite3_changes(db_);
}

void SqlStatement::Reset() {
  // The result is ignored because it repeats the error of the last step, which Step has already
  // thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqlStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }
std::string SqlStatement::ColumnName(int index) const { return sqlite3_column_name(stmt_, index); }

int SqlStatement::ColumnIndex(const char* name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i)
    if (strcasecmp(sqlite3_column_name(stmt_, i), name) == 0) return i;
  return -1;
}

int SqlStatement::Require(const char* name) const {
  const int i = ColumnIndex(name);
  if (i < 0) throw DatabaseError(std::string("Field '") + name + "' not found");
  return i;
}

bool SqlStatement::IsNull(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::string SqlStatement::Text(int index) const {
  const auto* p = sqlite3_column_text(stmt_, index);
  if (!p) return {};
  // The length is asked after sqlite3_column_text, which may convert the value; passing it keeps
  // embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::int64_t SqlStatement::Int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double SqlStatement::Double(int index) const { return sqlite3_column_double(stmt_, index); }

}  // namespace orl
