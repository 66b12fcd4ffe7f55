#pragma once

// Reading the table files of a running test kernel from outside, as a person with sqlite3 would:
// shared by the folder, copy and deletion tests.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/web/tests/WebTestKernel.h"

namespace orl::testing {

// One table file opened read-only from outside the service, as a person with sqlite3 would.
class OutsideTable {
 public:
  OutsideTable(WebTestKernel& web, const std::string& table) {
    const std::string file = web.Folder().DatabaseFolder() + table + ".FF2";
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file);
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~OutsideTable() { sqlite3_close(db_); }
  OutsideTable(const OutsideTable&) = delete;
  OutsideTable& operator=(const OutsideTable&) = delete;

  // Every row of the query's text columns, each row's columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql, const std::string& param = {}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_text(st, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += "|";
        const auto* text = sqlite3_column_text(st, c);
        row += text ? reinterpret_cast<const char*>(text) : "";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }
  // COUNT(*) of the table's rows that match where (one "?" for param).
  int Count(const std::string& table, const std::string& where, const std::string& param) {
    return std::stoi(Rows("SELECT COUNT(*) FROM " + table + " WHERE " + where, param).at(0));
  }

 private:
  sqlite3* db_ = nullptr;
};

// PARENT_GUID of the stored row of that GUID, or "<n rows>" when there is not exactly one.
inline std::string StoredParent(WebTestKernel& web, const std::string& guid) {
  OutsideTable t(web, "TEST");
  const auto rows = t.Rows("SELECT PARENT_GUID FROM TEST WHERE GUID = ?", guid);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

// Rows a test owns: "ACTION,TEST_DATA,TEST_EVENT".
inline std::string OwnedRows(WebTestKernel& web, const std::string& guid) {
  OutsideTable a(web, "ACTION"), d(web, "TEST_DATA"), e(web, "TEST_EVENT");
  return std::to_string(a.Count("ACTION", "PARENT_GUID = ?", guid)) + "," +
         std::to_string(d.Count("TEST_DATA", "GUID = ?", guid)) + "," +
         std::to_string(e.Count("TEST_EVENT", "GUID = ?", guid));
}

}  // namespace orl::testing
