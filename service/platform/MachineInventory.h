#pragma once

#include <string>
#include <vector>

namespace orl {

// What the picker pop-ups list of a machine and of the network. Any thread; implementations keep
// no state between calls and never throw.
class MachineInventory {
 public:
  virtual ~MachineInventory() = default;
  // Adds the names of machine's event logs (blank: this machine); nothing when the machine cannot
  // be read.
  virtual void ListEventLogs(const std::string& machine, std::vector<std::string>& list) = 0;
  // Adds the names of the servers visible in the network; nothing when none can be found.
  virtual void ListServers(std::vector<std::string>& list) = 0;
};

}  // namespace orl
