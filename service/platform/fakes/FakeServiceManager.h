#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/ServiceManager.h"

namespace orl {

// A scriptable ServiceManager for tests: machines and their services with fixed states. This
// machine (blank name) is reachable from the start; another machine only once it was added. A
// reachable machine lists its services in the order they were added; an unreachable one gives
// false / 100, an unknown key 110. Thread-safe.
class FakeServiceManager final : public ServiceManager {
 public:
  FakeServiceManager();

  // Makes machine reachable (or not).
  void SetReachable(const std::string& machine, bool reachable);
  // Adds a service (machine becomes reachable) or changes it when the key exists.
  void AddService(const std::string& machine, const std::string& keyName, const std::string& displayName, int state);
  void SetState(const std::string& machine, const std::string& keyName, int state);

  bool ListServices(const std::string& machine, std::vector<ServiceEntry>& out) override;
  int QueryState(const std::string& machine, const std::string& keyName) override;
  // Start sets the state to 4, stop to 1; an unknown key gives the text "unknown service <key>".
  std::string StartService(const std::string& keyName) override;
  std::string StopService(const std::string& keyName) override;
  // Leaves the state at 4 (running again); an unknown key as above.
  std::string RestartService(const std::string& keyName) override;

  // What was asked: "list <machine>", "query <machine> <key>", "start <key>", "stop <key>",
  // "restart <key>".
  std::vector<std::string> Calls() const;

 private:
  struct Service {
    std::string key;
    std::string display;
    int state;
  };
  struct Machine {
    bool reachable = false;
    std::vector<Service> services;
  };
  static std::string MachineKey(const std::string& machine);
  Service* Find(Machine& m, const std::string& key);

  mutable std::mutex mu_;
  std::map<std::string, Machine> machines_;
  std::vector<std::string> calls_;
};

}  // namespace orl
