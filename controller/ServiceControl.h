#pragma once

#include <optional>
#include <string>

#include "common/ServiceManager.h"
#include "desktop/Sleeper.h"

namespace orl {

// What the tray menu shows for a service state: whether "Start" and "Stop" can be chosen, and the hint.
struct ServiceMenuState {
  bool startEnabled = false;
  bool stopEnabled = false;
  std::string hint;
};

// Queries, starts and stops the monitoring service through the service manager, with the controller's
// retries and waits. Every wait goes through the Sleeper. The calling thread only (one at a time).
class ServiceControl {
 public:
  // State codes of GetServiceStatus.
  static constexpr int kNotFound = -1;     // the manager or the service cannot be opened
  static constexpr int kQueryFailed = 0;   // opened, but the state could not be read
  static constexpr int kStopped = 1;
  static constexpr int kRunning = 4;

  static constexpr int kOpenAttempts = 6;   // opening the manager, 1 s after each failed attempt
  static constexpr int kStartReadings = 21; // readings after a start, 1 s after each that is not running
  static constexpr int kStopReadings = 6;   // readings after a stop, 1 s after each that is not stopped

  ServiceControl(ServiceManager& manager, Sleeper& sleeper, std::string serviceName);

  // The service's state: 1..7 as the manager reports it, 0 when it could not be read, -1 when the
  // manager (after kOpenAttempts tries, 1 s apart) or the service cannot be opened. Never fails.
  int GetServiceStatus();

  // Starts the service and waits until it runs. Returns the message to show: empty when it runs in
  // time or when the service cannot be opened at all, else "The Orbeline Service could not be started.".
  std::string StartService();
  // Stops the service and waits until it has stopped; empty, or "The Orbeline Service could not be
  // stopped.".
  std::string StopService();

  // The menu for a state code; nothing for 0 (a failed query changes nothing) and for codes outside
  // the table.
  static std::optional<ServiceMenuState> MenuStateFor(int state);

 private:
  int OpenWithRetries();   // the state after opening the manager; kNotFound when it cannot be opened
  int ReadState();         // one reading, mapped like GetServiceStatus but without retries
  std::string Control(bool start);

  ServiceManager& manager_;
  Sleeper& sleeper_;
  std::string serviceName_;
};

}  // namespace orl
