#include "common/SystemdUnitManager.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace orl {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kInterface = "org.freedesktop.systemd1.Manager";

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

std::string OpenBus(Bus& bus) {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_system(&raw);
  if (r < 0) return std::string("cannot connect to the system bus: ") + std::strerror(-r);
  bus.reset(raw);
  return {};
}

std::string ErrorText(int r, const sd_bus_error& error) {
  if (error.message) return error.message;
  return std::strerror(-r);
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
  if (r >= 0) r = withForce ? sd_bus_message_append(msg.get(), "bb", 0, 1) : sd_bus_message_append(msg.get(), "b", 0);
  if (r < 0) return std::strerror(-r);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus.get(), msg.get(), 30 * 1000000ULL, &error, &reply);
  std::string result = r < 0 ? ErrorText(r, error) : std::string();
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

}  // namespace

std::string SystemdUnitManager::Reload() {
  Bus bus;
  if (auto e = OpenBus(bus); !e.empty()) return e;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus.get(), kDestination, kPath, kInterface, "Reload", &error, &reply, "");
  std::string result = r < 0 ? ErrorText(r, error) : std::string();
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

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
