/*
 * Lists, adds and deletes rows of MAINTENANCE_WINDOW, with a fresh connection for each call. Both
 * listings share one column list, one sort order and ReadRow, so they return windows in the same
 * form and order. Nothing is cached, and failures pass through to the caller as exceptions.
 */
#include "service/core/MaintenanceWindowStore.h"

#include "common/Guid.h"
#include "common/SqlStatement.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"

namespace orl {
namespace {

constexpr const char* kColumns =
    "SELECT GUID, OWNER_GUID, KIND, FROM_TIME, TO_TIME, DAYS, START_MINUTE, LENGTH_MINUTES, NOTE "
    "FROM MAINTENANCE_WINDOW";
// GUID comes last so that windows equal in all the other keys still have a fixed order.
constexpr const char* kOrder = " ORDER BY OWNER_GUID COLLATE NOCASE, KIND, FROM_TIME, START_MINUTE, GUID";

// Reads by position, so the indexes must follow the column order of kColumns. A NULL time becomes
// 0, the default of the struct.
MaintenanceWindow ReadRow(const SqlStatement& st) {
  MaintenanceWindow w;
  w.GUID = st.Text(0);
  w.OWNER_GUID = st.Text(1);
  w.KIND = st.Int(2);
  w.FROM_TIME = st.IsNull(3) ? 0 : st.Double(3);
  w.TO_TIME = st.IsNull(4) ? 0 : st.Double(4);
  w.DAYS = st.Int(5);
  w.START_MINUTE = st.Int(6);
  w.LENGTH_MINUTES = st.Int(7);
  w.NOTE = st.Text(8);
  return w;
}

}  // namespace

std::vector<MaintenanceWindow> MaintenanceWindowStore::All() const {
  TDBClient db;
  db.Connect(engine_);
  auto st = db.Prepare(std::string(kColumns) + kOrder);
  std::vector<MaintenanceWindow> out;
  while (st.Step()) out.push_back(ReadRow(st));
  return out;
}

std::vector<MaintenanceWindow> MaintenanceWindowStore::OfOwner(const std::string& ownerGuid) const {
  TDBClient db;
  db.Connect(engine_);
  auto st = db.Prepare(std::string(kColumns) + " WHERE OWNER_GUID = :OWNER COLLATE NOCASE" + kOrder);
  st.Bind("OWNER", ownerGuid);
  std::vector<MaintenanceWindow> out;
  while (st.Step()) out.push_back(ReadRow(st));
  return out;
}

std::string MaintenanceWindowStore::Add(MaintenanceWindow w) {
  // Replaces whatever GUID came in. w is a copy, so the caller learns the new GUID from the return
  // value alone.
  w.GUID = NewGuid();
  TDBClient db;
  db.Connect(engine_);
  auto st = db.Prepare(
      "INSERT INTO MAINTENANCE_WINDOW (GUID, OWNER_GUID, KIND, FROM_TIME, TO_TIME, DAYS, START_MINUTE, "
      "LENGTH_MINUTES, NOTE) VALUES (:GUID, :OWNER, :KIND, :FROM, :TO, :DAYS, :START, :LENGTH, :NOTE)");
  st.Bind("GUID", w.GUID)
      .Bind("OWNER", w.OWNER_GUID)
      .Bind("KIND", w.KIND)
      .Bind("FROM", w.FROM_TIME)
      .Bind("TO", w.TO_TIME)
      .Bind("DAYS", w.DAYS)
      .Bind("START", w.START_MINUTE)
      .Bind("LENGTH", w.LENGTH_MINUTES)
      .Bind("NOTE", w.NOTE);
  st.Execute();
  return w.GUID;
}

bool MaintenanceWindowStore::Remove(const std::string& ownerGuid, const std::string& windowGuid) {
  TDBClient db;
  db.Connect(engine_);
  // Both GUIDs must match: a window named together with another owner deletes no row and gives
  // false.
  auto st = db.Prepare(
      "DELETE FROM MAINTENANCE_WINDOW WHERE GUID = :GUID COLLATE NOCASE AND OWNER_GUID = :OWNER COLLATE NOCASE");
  st.Bind("GUID", windowGuid).Bind("OWNER", ownerGuid);
  return st.Execute() > 0;
}

}  // namespace orl
