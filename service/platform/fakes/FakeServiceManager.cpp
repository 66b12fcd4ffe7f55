/*
 * Keeps services per machine in memory and answers listing, state queries and control requests
 * from them. Machines are found through MachineKey, services through Find, and the public methods
 * do both under one mutex. Listing, queries and control requests are logged before their outcome
 * is known, so failed ones appear in Calls too, whereas the methods that set up the scene are not
 * logged.
 */
#include "service/platform/fakes/FakeServiceManager.h"

#include <algorithm>
#include <cctype>

#include "common/MachineName.h"

namespace orl {

// The empty key is this machine. Creating it here lets it be listed without any setup and gives
// the control methods an entry to work on.
FakeServiceManager::FakeServiceManager() { machines_[""].reachable = true; }

// Lower case makes "SRV1" and "srv1" the same machine. The lambda takes unsigned char because
// tolower is undefined for negative values.
std::string FakeServiceManager::MachineKey(const std::string& machine) {
  std::string key = NormalizeMachineName(machine);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// Compares service keys exactly, letter case included. The pointer refers into the vector, so it
// must be used before the lock is released and before a service is added.
FakeServiceManager::Service* FakeServiceManager::Find(Machine& m, const std::string& key) {
  for (auto& s : m.services)
    if (s.key == key) return &s;
  return nullptr;
}

void FakeServiceManager::SetReachable(const std::string& machine, bool reachable) {
  std::lock_guard g(mu_);
  machines_[MachineKey(machine)].reachable = reachable;
}

void FakeServiceManager::AddService(const std::string& machine, const std::string& keyName,
                                    const std::string& displayName, int state) {
  std::lock_guard g(mu_);
  auto& m = machines_[MachineKey(machine)];
  m.reachable = true;
  // Adding a known key replaces its display name and state in place, so the list keeps its order
  // and has no duplicates.
  if (auto* s = Find(m, keyName)) *s = Service{keyName, displayName, state};
  else m.services.push_back(Service{keyName, displayName, state});
}

void FakeServiceManager::SetState(const std::string& machine, const std::string& keyName, int state) {
  std::lock_guard g(mu_);
  if (auto* s = Find(machines_[MachineKey(machine)], keyName)) s->state = state;
}

bool FakeServiceManager::ListServices(const std::string& machine, std::vector<ServiceEntry>& out) {
  std::lock_guard g(mu_);
  calls_.push_back("list " + machine);
  // Cleared before the machine is looked up, so a failed call returns an empty list and not the
  // caller's old entries.
  out.clear();
  const auto m = machines_.find(MachineKey(machine));
  if (m == machines_.end() || !m->second.reachable) return false;
  for (const auto& s : m->second.services) out.push_back({s.key, s.display});
  return true;
}

int FakeServiceManager::QueryState(const std::string& machine, const std::string& keyName) {
  std::lock_guard g(mu_);
  calls_.push_back("query " + machine + " " + keyName);
  const auto m = machines_.find(MachineKey(machine));
  // An unknown machine and an unreachable one give the same answer, and this test comes before the
  // search for the service.
  if (m == machines_.end() || !m->second.reachable) return kCannotOpenManager;
  const auto* s = Find(m->second, keyName);
  return s ? s->state : kUnknownService;
}

// Control requests act on this machine only and do not look at reachable. An empty result means
// success, otherwise it is the error text.
std::string FakeServiceManager::StartService(const std::string& keyName) {
  std::lock_guard g(mu_);
  calls_.push_back("start " + keyName);
  auto* s = Find(machines_[""], keyName);
  if (!s) return "unknown service " + keyName;
  s->state = 4;
  return {};
}

std::string FakeServiceManager::StopService(const std::string& keyName) {
  std::lock_guard g(mu_);
  calls_.push_back("stop " + keyName);
  auto* s = Find(machines_[""], keyName);
  if (!s) return "unknown service " + keyName;
  s->state = 1;
  return {};
}

std::string FakeServiceManager::RestartService(const std::string& keyName) {
  std::lock_guard g(mu_);
  calls_.push_back("restart " + keyName);
  auto* s = Find(machines_[""], keyName);
  if (!s) return "unknown service " + keyName;
  // A restart ends in the same state as a start and is logged as one call, not as a stop and a
  // start.
  s->state = 4;
  return {};
}

std::vector<std::string> FakeServiceManager::Calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

}  // namespace orl
