#pragma once

#include "common/ServiceManager.h"

namespace orl {

// ServiceManager on systemd over D-Bus (sd-bus). Services are the units of type service: the key
// name is the unit name without ".service", the display name the unit's Description. This machine
// is reached over the system bus; another machine over systemd's remote bus (ssh to the host, which
// needs a key-based log-in for the service's account). Every call opens its own bus connection, so
// any thread may call any member at any time.
//
// State mapping: ActiveState active/reloading/refreshing -> 4, inactive/failed -> 1,
// activating -> 2, deactivating -> 3; a FreezerState of frozen -> 7, freezing -> 6, thawing -> 5
// takes precedence. A bus that cannot be opened (or a machine name that is not a host name) -> 100;
// a unit that does not exist -> 110.
class SystemdServiceManager final : public ServiceManager {
 public:
  // Every service: the loaded service units and the installed service unit files (templates and
  // aliases left out), sorted by key name. Enumerates completely. False and empty when the bus
  // cannot be opened or the manager does not answer.
  bool ListServices(const std::string& machine, std::vector<ServiceEntry>& out) override;
  int QueryState(const std::string& machine, const std::string& keyName) override;
  // Queue a start ("replace" mode) or stop job for the unit on this machine; empty on success,
  // else the manager's error text.
  std::string StartService(const std::string& keyName) override;
  std::string StopService(const std::string& keyName) override;
  std::string RestartService(const std::string& keyName) override;

  // The unit name for a key name: "<key>.service", or the key unchanged when it already ends so.
  static std::string UnitName(const std::string& keyName);
  // The state code for a unit's ActiveState and FreezerState texts (FreezerState may be empty).
  static int MapState(const std::string& activeState, const std::string& freezerState);
};

}  // namespace orl
