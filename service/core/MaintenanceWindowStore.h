#pragma once

#include <string>
#include <vector>

#include "service/core/MaintenanceWindow.h"

namespace orl {

class TDBServer;

// The SQL of table MAINTENANCE_WINDOW (in TEST.FF2, made by EnsureTestTable). Parameterised
// statements only; every call borrows a connection of its own, so any thread may call any member.
// Failures throw DatabaseError (std::runtime_error) with SQLite's reason.
class MaintenanceWindowStore {
 public:
  explicit MaintenanceWindowStore(TDBServer& engine) : engine_(engine) {}

  // Every window, ordered by owner, then kind, then start. Throws on failure.
  std::vector<MaintenanceWindow> All() const;

  // The windows of one owner (a test's or folder's GUID), in the order of All. Throws on failure.
  std::vector<MaintenanceWindow> OfOwner(const std::string& ownerGuid) const;

  // Stores window as a new row under a new GUID, which it returns. The caller has validated it
  // (MaintenanceWindowProblem). Throws on failure.
  std::string Add(MaintenanceWindow window);

  // Deletes the window with that GUID when it belongs to ownerGuid; false when there is no such
  // window of that owner. Throws on failure.
  bool Remove(const std::string& ownerGuid, const std::string& windowGuid);

 private:
  TDBServer& engine_;
};

}  // namespace orl
