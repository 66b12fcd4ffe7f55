/*
 * Looks up a service's state and judges it against FAILCON. QueryServiceState lists the machine's
 * services to translate a display name into a key name, then queries that key. ServiceProbe maps
 * the returned state, or the manager's own error codes, to a result and text.
 */
#include "service/probes/ServiceProbe.h"

#include <algorithm>
#include <vector>

#include "common/ServiceManager.h"
#include "common/Text.h"

namespace orl {

int QueryServiceState(ServiceManager& manager, const std::string& machine, const std::string& service) {
  std::vector<ServiceEntry> services;
  const std::string host = Trim(machine);
  if (!manager.ListServices(host, services)) return ServiceManager::kCannotOpenManager;
  // The service may be named by its display name in any letter case; the last match wins.
  std::string key = service;
  const std::string wanted = Upper(Trim(service));
  for (const auto& s : services)
    if (Upper(s.displayName) == wanted) key = s.keyName;
  return manager.QueryState(host, key);
}

ProbeResult ServiceProbe(const ProbeRequest& request, const ProbeEnvironment& env) {
  if (!env.serviceManager) return {1, "No service manager is available."};
  const TestFields& t = request.fields;
  int state = 0;
  try {
    state = QueryServiceState(*env.serviceManager, t.ADDRESS, t.SERVICE_NAME);
  } catch (const std::exception&) {
    // State 0 reaches the default branch, so an exception ends as the unspecified error.
    state = 0;
  }
  auto fail = [](const char* text) { return ProbeResult{1, text}; };
  const ProbeResult pass{0, std::nullopt};
  switch (state) {
    // Each of these three states fails under one FAILCON value: a stopped service gives 1 for
    // FAILCON 1 and passes for 3.
    case 1: return t.FAILCON == 1 ? fail("The service was stopped") : pass;
    case 4: return t.FAILCON == 3 ? fail("The service was started") : pass;
    case 7: return t.FAILCON == 2 ? fail("The service was paused") : pass;
    case 2: case 3: case 5: case 6: return pass;
    case ServiceManager::kCannotOpenManager: return fail("Could not open the service control manager on target machine");
    case ServiceManager::kUnknownService: return fail("Target machine was contacted but service does not exist");
    default: return fail("An unspecified error occured while performing the service test");
  }
}

}  // namespace orl
