#pragma once

#include <string>

#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRequest.h"
#include "service/probes/ProbeResult.h"

namespace orl {

class ServiceManager;

// State code of a service on a machine (see ServiceManager), finding the service by its display
// name in any letter case or by its key name.
int QueryServiceState(ServiceManager& manager, const std::string& machine, const std::string& service);

// Kind 5: state of SERVICE_NAME on machine ADDRESS through env.serviceManager against FAILCON; a
// detail text when the code is 1 (also when no service manager is given). Never throws. Any thread.
ProbeResult ServiceProbe(const ProbeRequest& request, const ProbeEnvironment& env);

}  // namespace orl
