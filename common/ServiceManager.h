#pragma once

#include <string>
#include <vector>

namespace orl {

// One service of a machine: its key name (the unit name without ".service") and display name.
struct ServiceEntry {
  std::string keyName;
  std::string displayName;
};

// The service manager of a machine (systemd here): enumerate services, query their state, start and
// stop them. machine is empty (or blank) for the local machine. Any thread.
class ServiceManager {
 public:
  // State codes: 0 cannot be queried, 1 stopped, 2 start pending, 3 stop pending, 4 running,
  // 5 continue pending, 6 pause pending, 7 paused, 100 the manager cannot be opened,
  // 110 the manager was opened but the service is unknown.
  static constexpr int kCannotOpenManager = 100;
  static constexpr int kUnknownService = 110;

  virtual ~ServiceManager() = default;
  // Every service of the machine; false (and an empty list) when the manager cannot be opened.
  virtual bool ListServices(const std::string& machine, std::vector<ServiceEntry>& out) = 0;
  // The state code of the service with that key name.
  virtual int QueryState(const std::string& machine, const std::string& keyName) = 0;
  // Starts or stops a local service; empty on success, else the manager's error text.
  virtual std::string StartService(const std::string& keyName) = 0;
  virtual std::string StopService(const std::string& keyName) = 0;
  // Asks the manager to restart a local service (stop, then start, as one job of the manager); returns
  // once the request is accepted, not when the service runs again. Empty on success, else the
  // manager's error text; a manager that cannot restart says so.
  virtual std::string RestartService(const std::string& keyName) {
    return "this service manager cannot restart " + keyName;
  }
};

}  // namespace orl
