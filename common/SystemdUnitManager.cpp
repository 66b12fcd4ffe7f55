/*
 * Enables and disables unit files and reloads the manager's configuration through systemd's
 * manager object. Each bus call runs on a connection of its own, and every step returns empty text
 * on success or an error text, so the first failure ends the sequence and reaches the caller.
 */
#include "common/SystemdUnitManager.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

#include "common/SdBus.h"

namespace orl {
namespace {

using sdbus::Bus;
using sdbus::BusError;
using sdbus::kDestination;
using sdbus::Message;
constexpr const char* kPath = sdbus::kManagerPath;
constexpr const char* kInterface = sdbus::kManager;

// sd-bus reports failures as negative errno values, hence strerror(-r). bus is filled only on
// success.
std::string OpenBus(Bus& bus) {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_system(&raw);
  if (r < 0) return std::string("cannot connect to the system bus: ") + std::strerror(-r);
  bus.reset(raw);
  return {};
}

// Calls a manager method whose only argument is one unit file name list (plus flags).
std::string CallWithUnit(const char* method, const std::string& unit, bool withForce) {
  Bus bus;
  if (auto e = OpenBus(bus); !e.empty()) return e;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &raw, kDestination, kPath, kInterface, method);
  if (r < 0) return std::strerror(-r);
  Message msg(raw);
  const char* units[] = {unit.c_str(), nullptr};
  r = sd_bus_message_append_strv(msg.get(), const_cast<char**>(units));
  // EnableUnitFiles takes two flags, runtime and force: 0 makes the change persistent, 1 lets it
  // replace conflicting links. DisableUnitFiles takes only runtime, so the signature must match
  // the method.
  if (r >= 0) r = withForce ? sd_bus_message_append(msg.get(), "bb", 0, 1) : sd_bus_message_append(msg.get(), "b", 0);
  if (r < 0) return std::strerror(-r);
  BusError error;
  sd_bus_message* reply = nullptr;
  // The timeout is in microseconds: 30 * 1000000 is 30 seconds.
  r = sd_bus_call(bus.get(), msg.get(), 30 * 1000000ULL, &error.e, &reply);
  Message owned(reply);
  return r < 0 ? error.Text(r) : std::string();
}

}  // namespace

std::string SystemdUnitManager::Reload() {
  Bus bus;
  if (auto e = OpenBus(bus); !e.empty()) return e;
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus.get(), kDestination, kPath, kInterface, "Reload", &error.e, &reply, "");
  Message owned(reply);
  return r < 0 ? error.Text(r) : std::string();
}

// The first reload lets the manager see a unit file written just before; the second makes it take
// up the new links. If only the last one fails, its error is returned although the unit is already
// enabled.
std::string SystemdUnitManager::EnableUnit(const std::string& unitName) {
  if (auto e = Reload(); !e.empty()) return e;
  if (auto e = CallWithUnit("EnableUnitFiles", unitName, true); !e.empty()) return e;
  return Reload();
}

std::string SystemdUnitManager::DisableUnit(const std::string& unitName) {
  if (auto e = CallWithUnit("DisableUnitFiles", unitName, false); !e.empty()) return e;
  return Reload();
}

}  // namespace orl
