/*
 * Answers maintenance questions from an immutable window list held by shared pointer. Replace
 * swaps the pointer under the mutex; readers copy it under the same mutex and calculate without
 * the lock, so a reload never alters a list in use. StateOf and PeriodsOf combine that list with
 * the test's folder chain.
 */
#include "service/engine/MaintenanceCalendar.h"

#include <exception>

#include "service/core/MaintenanceWindowStore.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"

namespace orl {

bool MaintenanceCalendar::Reload(TDBServer& engine) {
  try {
    // All() finishes before Replace starts, so a failed read leaves the held list untouched.
    Replace(MaintenanceWindowStore(engine).All());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void MaintenanceCalendar::Replace(std::vector<MaintenanceWindow> windows) {
  auto fresh = std::make_shared<const std::vector<MaintenanceWindow>>(std::move(windows));
  std::lock_guard g(mu_);
  windows_ = std::move(fresh);
}

std::shared_ptr<const std::vector<MaintenanceWindow>> MaintenanceCalendar::Windows() const {
  std::lock_guard g(mu_);
  return windows_;
}

std::vector<std::string> MaintenanceCalendar::OwnerChain(const std::string& guid) const {
  std::vector<std::string> chain{guid};
  std::string next = guid;
  // The bound ends the walk if parents form a loop: A under B under A stops after 64 steps with 65
  // entries.
  for (int depth = 0; depth < 64; ++depth) {
    const auto record = tests_.FindLast(next);
    if (!record) break;
    next = record->Read([](const TestFields& f) { return f.PARENT_GUID; });
    if (next.empty()) break;
    chain.push_back(next);
  }
  return chain;
}

MaintenanceState MaintenanceCalendar::StateOf(const std::string& guid, double t) const {
  const auto windows = Windows();
  // Without windows the folder walk is skipped.
  if (windows->empty()) return {};
  return MaintenanceAt(*windows, OwnerChain(guid), t, zone_);
}

std::vector<std::pair<double, double>> MaintenanceCalendar::PeriodsOf(const std::string& guid, double begin,
                                                                      double end) const {
  const auto windows = Windows();
  if (windows->empty()) return {};
  return MaintenancePeriods(*windows, OwnerChain(guid), begin, end, zone_);
}

}  // namespace orl
