#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/core/MaintenanceWindow.h"
#include "service/engine/MaintenanceSchedule.h"

namespace orl {

class LocalTimeZone;
class TDBServer;
class TestList;

// The maintenance windows of all tests and folders kept in memory, so that a run or a page asks
// "is this test in maintenance now" without the database. Loaded at start and reloaded whenever a
// page or the API changes windows (Reload). Every member may be called from any thread.
class MaintenanceCalendar {
 public:
  // tests gives the folder chain of a test; both must outlive the calendar.
  MaintenanceCalendar(const TestList& tests, const LocalTimeZone& zone) : tests_(tests), zone_(zone) {}

  // Reads every window from table MAINTENANCE_WINDOW; false (keeping the windows held) on failure.
  bool Reload(TDBServer& engine);
  // Puts windows in place of those held.
  void Replace(std::vector<MaintenanceWindow> windows);

  // Whether the test (or folder) with this GUID or one of its folders has a window covering local
  // date-time t, and until when. Never fails.
  MaintenanceState StateOf(const std::string& guid, double t) const;
  // The periods of [begin, end) that the test's windows or its folders' cover (MaintenancePeriods).
  std::vector<std::pair<double, double>> PeriodsOf(const std::string& guid, double begin, double end) const;

  // guid followed by the GUIDs of its folders, nearest first (at most 64 levels). Never fails.
  std::vector<std::string> OwnerChain(const std::string& guid) const;
  const LocalTimeZone& Zone() const { return zone_; }

 private:
  std::shared_ptr<const std::vector<MaintenanceWindow>> Windows() const;

  const TestList& tests_;
  const LocalTimeZone& zone_;
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<MaintenanceWindow>> windows_ = std::make_shared<std::vector<MaintenanceWindow>>();
};

}  // namespace orl
