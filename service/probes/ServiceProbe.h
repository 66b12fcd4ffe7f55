#pragma once

#include <string>

namespace orl {

class ServiceManager;
class TServerConnection;

// State code of a service on a machine (see ServiceManager), finding the service by its display
// name in any letter case or by its key name.
int QueryServiceState(ServiceManager& manager, const std::string& machine, const std::string& service);

// State of SERVICE_NAME on machine ADDRESS against FAILCON; writes LAST_ERROR when the result is 1.
// Returns 0 or 1. Never throws.
int ServiceTest(TServerConnection& test, ServiceManager& manager);

}  // namespace orl
