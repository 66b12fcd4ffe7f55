/*
 * Creates the SQLite files that hold the program's tables, one file per main table, from SQL
 * scripts kept as constants. EnsureTestTable checks the file, creates it if needed, checks again
 * and then adds the two later tables; the last look at the file decides its answer.
 * CreateInstallationTables walks kInstalledTables and lets errors through as DatabaseError, while
 * EnsureTestTable turns exceptions into false. Both create files through CreateTableFile. Each
 * helper opens and closes its own connection, so the steps share nothing but the file.
 */
#include "common/TableSchema.h"

#include <sqlite3.h>
#include <unistd.h>

#include "common/DatabaseError.h"
#include "common/TDBServer.h"

namespace orl {
namespace {

// Dates are date-time doubles and booleans 0 or 1; declared types keep the column kinds visible.
const char kTestTable[] =
    "CREATE TABLE TEST ("
    "GUID VARCHAR(40) COLLATE NOCASE, PARENT_GUID VARCHAR(40) COLLATE NOCASE, DEPENDANT_GUID VARCHAR(40), "
    "NAME VARCHAR(255), ADDRESS VARCHAR(2048), PORT INTEGER, USE_SSL BOOLEAN, USE_AUTHENTICATION BOOLEAN, "
    "ACTIVE BOOLEAN, COMM_TYPE INTEGER, EVENT_LOG_TYPE VARCHAR(255), USERNAME VARCHAR(255), PASSWORD VARCHAR(255), "
    "STATUS INTEGER, PREVIOUS_STATUS INTEGER, INTERVAL INTEGER, INTERVAL_SECONDS INTEGER, "
    "TESTS_SINCE_CHANGE INTEGER, TOTAL_TESTS INTEGER, TOTAL_SUCCESSFUL_TESTS INTEGER, SERVICE_NAME VARCHAR(255), "
    "LAST_ERROR VARCHAR(255), PERF_OBJECT VARCHAR(255), PERF_INSTANCE VARCHAR(255), PERF_COUNTER VARCHAR(255), "
    "PING_TIMEOUT INTEGER, FAILCON INTEGER, FAILCON_TEXT_VALUE VARCHAR(255), FAILCON_VALUE DOUBLE, "
    "RESULT_VALUE DOUBLE, LAST_TESTED DATETIME, MONITORING_STARTED DATETIME);"
    "CREATE UNIQUE INDEX idxGUID ON TEST (GUID COLLATE NOCASE);"
    "CREATE INDEX idxName ON TEST (NAME COLLATE NOCASE);"
    "CREATE INDEX idxParent ON TEST (PARENT_GUID COLLATE NOCASE);";

// Beside TEST in its file, created in files made before it existed: what the HTTP test saw of a
// server certificate and whether it verifies it (TEST keeps its columns). One row per test at most.
const char kCertificateTable[] =
    "CREATE TABLE IF NOT EXISTS TEST_CERTIFICATE ("
    "GUID VARCHAR(40) COLLATE NOCASE PRIMARY KEY, NOT_AFTER DATETIME, SUBJECT VARCHAR(1024), "
    "ISSUER VARCHAR(1024), CHECKED DATETIME, VERIFY BOOLEAN);";

// Beside TEST in its file, created in files made before it existed: the maintenance windows of tests
// and folders (OWNER_GUID). KIND 0 one-off (FROM_TIME, TO_TIME), 1 weekly (DAYS bit mask from Sunday,
// START_MINUTE after local midnight, LENGTH_MINUTES).
const char kMaintenanceTable[] =
    "CREATE TABLE IF NOT EXISTS MAINTENANCE_WINDOW ("
    "GUID VARCHAR(40) COLLATE NOCASE PRIMARY KEY, OWNER_GUID VARCHAR(40) COLLATE NOCASE, KIND INTEGER, "
    "FROM_TIME DATETIME, TO_TIME DATETIME, DAYS INTEGER, START_MINUTE INTEGER, LENGTH_MINUTES INTEGER, "
    "NOTE VARCHAR(255));"
    "CREATE INDEX IF NOT EXISTS idxMaintenanceOwner ON MAINTENANCE_WINDOW (OWNER_GUID COLLATE NOCASE);";

// The name gives only the file name; the table's own name stands inside sql, so the two must be
// kept equal by hand.
struct InstalledTable {
  const char* name;
  const char* sql;
};

// Index names need to be unique only within one database file, so ACTION can reuse idxGUID from
// TEST. TEST_DATA and TEST_EVENT have no unique index on GUID because one test gathers many rows
// there.
const InstalledTable kInstalledTables[] = {
    {"ACTION",
     "CREATE TABLE ACTION (GUID VARCHAR(40) COLLATE NOCASE, PARENT_GUID VARCHAR(40) COLLATE NOCASE, "
     "TYPE INTEGER, TARGET VARCHAR(1024), DETAIL TEXT, CONDITION BOOLEAN, REPEAT_COUNT INTEGER, "
     "USE_DEFAULT BOOLEAN, USERNAME VARCHAR(255), PASSWORD VARCHAR(512));"
     "CREATE UNIQUE INDEX idxGUID ON ACTION (GUID COLLATE NOCASE);"
     "CREATE INDEX idxActionParent ON ACTION (PARENT_GUID COLLATE NOCASE);"},
    {"TEST_DATA",
     "CREATE TABLE TEST_DATA (GUID VARCHAR(40) COLLATE NOCASE, VALUE DOUBLE, DATA_TIMESTAMP DATETIME);"
     "CREATE INDEX idxDataGuidTime ON TEST_DATA (GUID, DATA_TIMESTAMP);"
     "CREATE INDEX idxDataTime ON TEST_DATA (DATA_TIMESTAMP);"},
    {"TEST_EVENT",
     "CREATE TABLE TEST_EVENT (GUID VARCHAR(40) COLLATE NOCASE, STATUS INTEGER, PREVIOUS_STATUS INTEGER, "
     "LAST_ERROR TEXT, EVENT_TIMESTAMP DATETIME);"
     "CREATE INDEX idxEventGuidTime ON TEST_EVENT (GUID, EVENT_TIMESTAMP);"
     "CREATE INDEX idxEventTime ON TEST_EVENT (EVENT_TIMESTAMP);"},
};

// Opens (creating) a table file and runs the creation script when the file holds no table yet.
void CreateTableFile(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The message belongs to the connection, so it is copied before the close. SQLite can hand back
  // a handle even when opening fails, and a null one means it had no memory for it.
  auto fail = [&]() {
    const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw DatabaseError(file + ": " + msg);
  };
  if (rc != SQLITE_OK) fail();
  sqlite3_busy_timeout(db, TDBServer::kRequestTimeoutMs);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1, &st, nullptr) != SQLITE_OK)
    fail();
  // Anything but a row holding 0 counts as not empty, so the script is not run on a file whose
  // table list could not be read.
  const bool empty = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 0;
  sqlite3_finalize(st);
  if (empty) {
    // Must come before BEGIN, since SQLite cannot switch to WAL inside a transaction. The mode is
    // stored in the file and holds for later connections.
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    // One transaction around the whole script: an interruption leaves no table behind, so the next
    // call finds the file empty and starts again.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Copied before ROLLBACK, which would replace the connection's error message with its own
      // result.
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      throw DatabaseError(file + ": " + msg);
    }
  }
  sqlite3_close(db);
}

// Opens read-only, so a missing file is not created by asking. Every failure gives false, the same
// answer as a missing table.
bool FileHasTable(const std::string& file, const char* table) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, TDBServer::kRequestTimeoutMs);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &st, nullptr) ==
        SQLITE_OK) {
      // SQLITE_STATIC makes no copy: table must stay valid until the statement is finalized.
      sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return found;
}

// Adds the tables that came later to a file that holds TEST.
void AddLaterTables(const std::string& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // Errors are collected here and thrown only after the close, so the connection is released on
  // every path.
  std::string failure;
  if (rc != SQLITE_OK) {
    failure = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_busy_timeout(db, TDBServer::kRequestTimeoutMs);
    // IF NOT EXISTS lets both scripts run when just one of the tables is missing.
    if (sqlite3_exec(db, kCertificateTable, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kMaintenanceTable, nullptr, nullptr, nullptr) != SQLITE_OK)
      failure = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  if (!failure.empty()) throw DatabaseError(file + ": " + failure);
}

}  // namespace

bool EnsureTestTable(TDBServer& engine) {
  try {
    const std::string file = engine.TableFile("TEST");
    if (::access(file.c_str(), F_OK) != 0) {
      CreateTableFile(file, kTestTable);
    } else if (!FileHasTable(file, "TEST")) {
      CreateTableFile(file, kTestTable);  // only acts on a file that holds no table at all
    }
    // A file with other tables but no TEST was left alone above and ends here, before the later
    // tables could be added to it.
    if (!FileHasTable(file, "TEST")) return false;
    if (!FileHasTable(file, "TEST_CERTIFICATE") || !FileHasTable(file, "MAINTENANCE_WINDOW")) AddLaterTables(file);
    return FileHasTable(file, "TEST_CERTIFICATE") && FileHasTable(file, "MAINTENANCE_WINDOW");
  } catch (const std::exception&) {
    return false;
  }
}

void CreateInstallationTables(const std::string& databaseFolder) {
  std::string folder = databaseFolder;
  // The empty test comes first because back() on an empty string is undefined. "/data" gives
  // "/data/ACTION.FF2".
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const auto& t : kInstalledTables) {
    const std::string file = folder + t.name + ".FF2";
    // An existing file is skipped without being opened, whatever it holds.
    if (::access(file.c_str(), F_OK) == 0) continue;
    CreateTableFile(file, t.sql);
  }
}

}  // namespace orl
