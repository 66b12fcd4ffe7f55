#pragma once

#include "common/UnitManager.h"

namespace orl {

// UnitManager on systemd's manager object over the system bus (sd-bus).
class SystemdUnitManager final : public UnitManager {
 public:
  std::string EnableUnit(const std::string& unitName) override;
  std::string DisableUnit(const std::string& unitName) override;
  std::string Reload() override;
};

}  // namespace orl
