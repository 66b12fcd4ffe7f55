#pragma once

#include <string>

namespace orl {

// Registers a service unit with the system's service manager for automatic start, and takes that
// back. Each call returns an empty string on success or the manager's error text. Any thread.
class UnitManager {
 public:
  virtual ~UnitManager() = default;
  // Reloads the unit files and enables the unit (so it starts at boot).
  virtual std::string EnableUnit(const std::string& unitName) = 0;
  // Disables the unit (it no longer starts at boot).
  virtual std::string DisableUnit(const std::string& unitName) = 0;
  // Makes the manager read the unit files again.
  virtual std::string Reload() = 0;
};

}  // namespace orl
