/*
 * Keeps, per test GUID and under one mutex, where a hold began, and works out from that record
 * which held run to catch up from.
 */
#include "service/engine/MaintenanceHold.h"

namespace orl {
namespace {

bool Failing(int status) { return status == 1 || status == 2; }

}  // namespace

void MaintenanceHold::Hold(const std::string& guid, int run, int statusBefore) {
  std::lock_guard g(mu_);
  held_.try_emplace(guid, Record{run, statusBefore});
}

std::optional<MaintenanceHold::Record> MaintenanceHold::Release(const std::string& guid) {
  std::lock_guard g(mu_);
  const auto it = held_.find(guid);
  if (it == held_.end()) return std::nullopt;
  const Record r = it->second;
  held_.erase(it);
  return r;
}

bool MaintenanceHold::Held(const std::string& guid) const {
  std::lock_guard g(mu_);
  return held_.count(guid) != 0;
}

int MaintenanceHold::CatchUpFrom(const Record& hold, int totalTests, int testsSinceChange, int statusNow) {
  // Runs 10 to 12 with equal results give 12 - 3 + 1 = 10; against a firstRun of 11 they began
  // before the hold.
  const long long runBegan = static_cast<long long>(totalTests) - testsSinceChange + 1;
  if (runBegan < hold.firstRun) return hold.firstRun;
  return Failing(statusNow) != Failing(hold.statusBefore) ? hold.firstRun : 0;
}

}  // namespace orl
