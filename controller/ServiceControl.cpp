/*
 * Turns the service manager's raw codes into the controller's states and drives start and stop
 * requests. Requests first make sure the service can be opened, then send the command and poll the
 * state until it is the wanted one or the readings run out. Pauses go through the injected
 * Sleeper, so callers decide how waiting happens. The outcome is a message to show, empty when
 * there is nothing to report.
 */
#include "controller/ServiceControl.h"

#include "controller/ControllerTexts.h"

namespace orl {
namespace {

constexpr std::chrono::milliseconds kPause{1000};

// The manager's state code as the controller knows it.
int MapManagerState(int code) {
  // Both cases become kNotFound, so callers cannot tell an unreachable manager from an unknown
  // service.
  if (code == ServiceManager::kCannotOpenManager || code == ServiceManager::kUnknownService)
    return ServiceControl::kNotFound;
  if (code >= 1 && code <= 7) return code;
  return ServiceControl::kQueryFailed;
}

}  // namespace

ServiceControl::ServiceControl(ServiceManager& manager, Sleeper& sleeper, std::string serviceName)
    : manager_(manager), sleeper_(sleeper), serviceName_(std::move(serviceName)) {}

int ServiceControl::OpenWithRetries() {
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    const int code = manager_.QueryState("", serviceName_);
    // Only an unreachable manager is worth another try; an unknown service or a failed query
    // returns at once. Six failures cost six pauses of 1 s before kNotFound.
    if (code != ServiceManager::kCannotOpenManager) return MapManagerState(code);
    sleeper_.Sleep(kPause);
  }
  return kNotFound;
}

int ServiceControl::ReadState() { return MapManagerState(manager_.QueryState("", serviceName_)); }

int ServiceControl::GetServiceStatus() { return OpenWithRetries(); }

std::string ServiceControl::Control(bool start) {
  // An unopenable service yields no message here; kQueryFailed does not stop the request.
  if (OpenWithRetries() == kNotFound) return {};
  // The manager's own error is not shown: the state that follows tells whether the request worked.
  if (start)
    manager_.StartService(serviceName_);
  else
    manager_.StopService(serviceName_);
  const int wanted = start ? kRunning : kStopped;
  // A start gets up to 21 readings and a stop 6, so with 1 s pauses they give up after about 21 s
  // and 6 s.
  const int readings = start ? kStartReadings : kStopReadings;
  for (int i = 0; i < readings; ++i) {
    // Reading before pausing means a service already in the wanted state costs no wait.
    if (ReadState() == wanted) return {};
    sleeper_.Sleep(kPause);
  }
  return start ? sc::kCouldNotStart : sc::kCouldNotStop;
}

std::string ServiceControl::StartService() { return Control(true); }

std::string ServiceControl::StopService() { return Control(false); }

std::optional<ServiceMenuState> ServiceControl::MenuStateFor(int state) {
  switch (state) {
    case 1: return ServiceMenuState{true, false, "The service is not running."};
    case 2: return ServiceMenuState{false, false, "The service is starting."};
    case 3: return ServiceMenuState{false, false, "The service is stopping."};
    case 4: return ServiceMenuState{false, true, "The service is running."};
    case 5: return ServiceMenuState{false, false, "The service continue is pending."};
    case 6: return ServiceMenuState{false, false, "The service pause is pending."};
    // Paused is the one state that allows both starting and stopping.
    case 7: return ServiceMenuState{true, true, "The service is paused."};
    case -1: return ServiceMenuState{false, false, "The service was not found."};
    // Covers 0 as well, so a failed query leaves the menu as it was.
    default: return std::nullopt;
  }
}

}  // namespace orl
