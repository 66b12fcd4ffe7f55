/*
 * Makes table files with many free pages for the packer tests and reads files back so that they
 * can be compared before and after a pack. The helpers that read contents go to SQLite directly
 * over a read-only connection that is closed before they return, so they do not hold a file that a
 * test packs next. They throw when a file cannot be opened or a query fails, whereas the size of a
 * missing file is -1. Filling goes through the engine instead, which is shut down at the end.
 */
#include "controller/tests/TableFiles.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "testsupport/FakeClock.h"

namespace orl::testing {
namespace {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& file) {
    // Without the create flag a missing file is an error here and is not made by looking at it.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close_v2(db); }
  // Every row of the query, columns separated by "|", rows by "\n".
  std::string Rows(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    std::string out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // SQL NULL comes back as a null pointer; it gets a text of its own, so a dump tells it
        // from an empty string.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        out += (i ? "|" : "") + std::string(t ? t : "<null>");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
    // The loop also ends on an error, so only SQLITE_DONE means that the rows are complete.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return out;
  }
};

}  // namespace

std::string DumpTables(const std::string& file) {
  Db db(file);
  std::string out;
  std::string tables = db.Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  std::size_t start = 0;
  while (start < tables.size()) {
    // A newline ends each name, so the search finds one: for "ACTION\n" it stops at 6, and the
    // next start, 7, equals the size and ends the loop.
    const std::size_t end = tables.find('\n', start);
    const std::string name = tables.substr(start, end - start);
    start = end + 1;
    // The rowid is part of the text, so a copy that renumbered its rows would differ even with
    // equal columns.
    out += "== " + name + "\n" + db.Rows("SELECT rowid, * FROM \"" + name + "\" ORDER BY rowid");
  }
  return out;
}

std::string Schema(const std::string& file) {
  return Db(file).Rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
}

std::string JournalMode(const std::string& file) {
  std::string mode = Db(file).Rows("PRAGMA journal_mode");
  if (!mode.empty() && mode.back() == '\n') mode.pop_back();
  return mode;
}

long long FileSize(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int CountFiles(const std::string& folder, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

void FillAndThin(const std::string& databaseFolder, int rows, bool eventsOnly) {
  FakeClock clock;
  TDBServer engine(databaseFolder, clock);
  engine.Start();
  TDBClient db;
  db.Connect(engine);
  db.StartTransaction();
  auto data = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TIME)");
  auto event = db.Prepare(
      "INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
      "VALUES (:GUID, :STATUS, :PREVIOUS, :TEXT, :TIME)");
  const std::string filler(160, 'x');
  for (int i = 0; i < rows; ++i) {
    char guid[40];
    // The text has 38 characters and fits with its terminator. For i = 51 it is
    // {00000001-0000-0000-0000-000000000051}: the first part repeats after 50 rows, the last part
    // keeps the GUIDs distinct.
    std::snprintf(guid, sizeof guid, "{%08X-0000-0000-0000-%012d}", i % 50, i);
    const double when = 46000.0 + i / 86400.0;
    if (!eventsOnly) {
      // A statement that has run must be reset before new values can be bound to it.
      data.Reset();
      data.Bind("GUID", guid).Bind("VALUE", i * 0.25).Bind("TIME", when).Execute();
    }
    event.Reset();
    event.Bind("GUID", guid).Bind("STATUS", i % 3).Bind("PREVIOUS", (i + 1) % 3)
        .Bind("TEXT", "Fail " + std::to_string(i) + " " + filler).Bind("TIME", when).Execute();
  }
  db.Commit();
  // Rowids in a table that was empty run from 1 to rows, so 30000 rows leave the 10000 whose rowid
  // is a multiple of 3. This line runs with eventsOnly too, so TEST_DATA must exist in both modes.
  db.Execute("DELETE FROM TEST_DATA WHERE rowid % 3 <> 0");
  db.Execute("DELETE FROM TEST_EVENT WHERE rowid % 3 <> 0");
  db.Disconnect();
  engine.Shutdown();
}

}  // namespace orl::testing
