// orl_servicecontrol status|start|stop: drives the service controller's ServiceControl (the class
// behind ORLSC's Start and Stop menu items) against the real service manager, without any window,
// and prints the state it reads and the message ORLSC would show. Exit 0 when the service ends in the
// wanted state (status: when it can be read), 1 otherwise, 2 on a wrong command line.
// The container test runs it against the installed ORLWeb.service.
#include <iostream>
#include <string>

#include "common/SystemdServiceManager.h"
#include "controller/ControllerTexts.h"
#include "controller/ServiceControl.h"
#include "desktop/ThreadSleeper.h"

int main(int argc, char** argv) {
  const std::string command = argc == 2 ? argv[1] : "";
  if (command != "status" && command != "start" && command != "stop") {
    std::cerr << "usage: orl_servicecontrol status|start|stop\n";
    return 2;
  }
  orl::SystemdServiceManager manager;
  orl::ThreadSleeper sleeper;
  orl::ServiceControl service(manager, sleeper, orl::sc::kServiceName);
  std::string message;
  if (command == "start") message = service.StartService();
  if (command == "stop") message = service.StopService();
  const int state = service.GetServiceStatus();
  std::cout << "state " << state;
  if (!message.empty()) std::cout << ": " << message;
  std::cout << "\n";
  if (command == "start") return message.empty() && state == orl::ServiceControl::kRunning ? 0 : 1;
  if (command == "stop") return message.empty() && state == orl::ServiceControl::kStopped ? 0 : 1;
  return state > 0 ? 0 : 1;
}
