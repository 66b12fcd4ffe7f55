#include "service/probes/ServiceProbe.h"

#include <algorithm>
#include <vector>

#include "common/ServiceManager.h"
#include "common/Text.h"
#include "service/core/TServerConnection.h"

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

int ServiceTest(TServerConnection& test, ServiceManager& manager) {
  const TestFields t = test.Get();
  int state = 0;
  try {
    state = QueryServiceState(manager, t.ADDRESS, t.SERVICE_NAME);
  } catch (const std::exception&) {
    state = 0;
  }
  auto fail = [&](const char* text) {
    test.Update([&](TestFields& f) { f.LAST_ERROR = text; });
    return 1;
  };
  switch (state) {
    case 1: return t.FAILCON == 1 ? fail("The service was stopped") : 0;
    case 4: return t.FAILCON == 3 ? fail("The service was started") : 0;
    case 7: return t.FAILCON == 2 ? fail("The service was paused") : 0;
    case 2: case 3: case 5: case 6: return 0;
    case ServiceManager::kCannotOpenManager: return fail("Could not open the service control manager on target machine");
    case ServiceManager::kUnknownService: return fail("Target machine was contacted but service does not exist");
    default: return fail("An unspecified error occured while performing the service test");
  }
}

}  // namespace orl
