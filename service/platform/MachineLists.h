#pragma once

namespace orl {

class Impersonation;
class MachineInventory;
class PerformanceDataSource;
class ServiceManager;

// Where the lists of a machine and of the network come from that the web interface's pickers offer:
// servers and event logs, services, performance names, and the account switch they are read under.
// main wires the real ones in; tests may use fakes. A member left null is a list that stays empty
// (and, for accounts, no switch). Plain value of pointers; each object must outlive the kernel and be
// callable from any thread.
struct MachineLists {
  MachineInventory* inventory = nullptr;
  ServiceManager* services = nullptr;
  PerformanceDataSource* performance = nullptr;
  Impersonation* accounts = nullptr;
};

}  // namespace orl
