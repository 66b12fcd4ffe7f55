#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

// Small owners for sd-bus objects and the names of systemd's manager, shared by the code that talks
// to systemd over the bus.
namespace orl::sdbus {

inline constexpr const char* kDestination = "org.freedesktop.systemd1";
inline constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// An sd_bus_error that frees itself.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
  // The bus's error message, or the text of the negative return code r.
  std::string Text(int r) const { return e.message ? e.message : std::strerror(-r); }
};

}  // namespace orl::sdbus
