#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orl {

class StatementCache;

// One prepared SQL statement with named parameters (":NAME"). Values are only ever bound, never
// spliced into the text. Belongs to the thread that owns its connection; every failure throws
// DatabaseError with the engine's message.
class SqlStatement {
 public:
  SqlStatement(sqlite3* db, const std::string& sql);
  // The same through a kept connection's cache: an idle statement of this text is reused, and the
  // statement goes back to the cache (reset) when this object ends.
  SqlStatement(sqlite3* db, const std::string& sql, std::shared_ptr<StatementCache> cache);
  ~SqlStatement();
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&&) = delete;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  SqlStatement& Bind(const char* name, const std::string& value);
  SqlStatement& Bind(const char* name, const char* value) { return Bind(name, std::string(value)); }
  SqlStatement& Bind(const char* name, int value);
  SqlStatement& Bind(const char* name, std::int64_t value);
  SqlStatement& Bind(const char* name, double value);
  SqlStatement& Bind(const char* name, bool value);

  // Advances to the next row; false when there are no more.
  bool Step();
  // Runs a statement that returns no rows; the number of rows it changed.
  int Execute();
  void Reset();

  // Column access of the current row; a NULL reads as empty, 0 or false.
  int ColumnCount() const;
  std::string ColumnName(int index) const;
  int ColumnIndex(const char* name) const;  // -1 when the result has no such column
  bool IsNull(int index) const;
  std::string Text(int index) const;
  std::int64_t Int64(int index) const;
  int Int(int index) const { return static_cast<int>(Int64(index)); }
  double Double(int index) const;
  bool Bool(int index) const { return Int64(index) != 0; }
  std::string Text(const char* name) const { return Text(Require(name)); }
  int Int(const char* name) const { return Int(Require(name)); }
  double Double(const char* name) const { return Double(Require(name)); }
  bool Bool(const char* name) const { return Bool(Require(name)); }
  bool IsNull(const char* name) const { return IsNull(Require(name)); }

 private:
  int Param(const char* name) const;
  int Require(const char* name) const;
  void Check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // null: the statement is finalized at the end
  std::string sql_;                        // the cache's key
};

}  // namespace orl
