/*
 * Lists, queries and controls service units by calling systemd's manager object through sd-bus.
 * Each operation that talks to systemd opens its own connection through OpenBus, and the Bus and
 * Message wrappers hold the connection and the replies until the call ends. Listing merges two
 * answers, loaded units and installed unit files, into one map. A state query goes from unit name
 * to object path to properties, which MapState turns into a number. Start, stop and restart share
 * CallJob.
 */
#include "common/SystemdServiceManager.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/MachineName.h"
#include "common/SdBus.h"

namespace orl {
namespace {

using sdbus::Bus;
using sdbus::BusError;
using sdbus::kDestination;
using sdbus::kManager;
using sdbus::kManagerPath;
using sdbus::Message;

constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kSuffix = ".service";

// Opens the system bus of the machine; null when it cannot be opened or the name is no host name.
Bus OpenBus(const std::string& machine) {
  sd_bus* raw = nullptr;
  int r;
  if (IsLocalMachineName(machine)) {
    r = sd_bus_open_system(&raw);
  } else {
    // The name is normalized before it is checked, so the text that passes the check is exactly
    // what sd-bus gets as the host.
    const std::string host = NormalizeMachineName(machine);
    if (!IsValidRemoteHostName(host)) return nullptr;
    r = sd_bus_open_system_remote(&raw, host.c_str());
  }
  if (r < 0) return nullptr;
  return Bus(raw);
}

// Asks the manager for its version: proves that the bus is up and systemd answers on it.
bool ManagerAnswers(sd_bus* bus) {
  BusError error;
  char* version = nullptr;
  // Only the return code counts; version stays null when the read fails, and free accepts null.
  const int r = sd_bus_get_property_string(bus, kDestination, kManagerPath, kManager, "Version", &error.e, &version);
  std::free(version);
  return r >= 0;
}

// Reads one string property of the unit at the given object path. A failed read and an empty value
// both come back as empty text, so callers cannot tell them apart.
std::string UnitProperty(sd_bus* bus, const std::string& path, const char* name) {
  BusError error;
  char* value = nullptr;
  if (sd_bus_get_property_string(bus, kDestination, path.c_str(), kUnit, name, &error.e, &value) < 0) return {};
  std::string result = value ? value : "";
  std::free(value);
  return result;
}

// Object path of the unit, loading it when needed; empty when the manager refuses the name.
std::string LoadUnitPath(sd_bus* bus, const std::string& unit) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kDestination, kManagerPath, kManager, "LoadUnit", &error.e, &raw, "s", unit.c_str()) < 0)
    return {};
  Message reply(raw);
  const char* path = nullptr;
  // path points into the reply message; returning it as a std::string copies it before reply is
  // released.
  if (sd_bus_message_read(reply.get(), "o", &path) < 0 || !path) return {};
  return path;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test must come first because the subtraction is unsigned: for "ssh" and ".service", 3
  // - 8 would wrap round.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Key name of a service unit name; empty for templates ("name@.service") and other unit types.
std::string KeyOf(const std::string& unit) {
  if (!EndsWith(unit, kSuffix)) return {};
  std::string key = unit.substr(0, unit.size() - std::strlen(kSuffix));
  if (key.empty() || key.back() == '@') return {};
  return key;
}

// Calls a listing method of the manager with "any state" and the pattern "*.service"; the reply, or
// null when the call failed.
Message ListServicesBy(sd_bus* bus, const char* method) {
  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus, &rawCall, kDestination, kManagerPath, kManager, method) < 0) return nullptr;
  Message call(rawCall);
  // Both arrays end in null, as sd_bus_message_append_strv expects. The empty state list filters
  // nothing, and it is appended first because the method takes states before patterns.
  const char* anyState[] = {nullptr};
  const char* patterns[] = {"*.service", nullptr};
  if (sd_bus_message_append_strv(call.get(), const_cast<char**>(anyState)) < 0 ||
      sd_bus_message_append_strv(call.get(), const_cast<char**>(patterns)) < 0)
    return nullptr;
  BusError error;
  sd_bus_message* rawReply = nullptr;
  // A timeout of 0 selects sd-bus's default.
  if (sd_bus_call(bus, call.get(), 0, &error.e, &rawReply) < 0) return nullptr;
  return Message(rawReply);
}

// Loaded service units: key -> description (units whose file is missing are left out).
bool ListLoadedUnits(sd_bus* bus, std::map<std::string, std::string>& out) {
  Message reply = ListServicesBy(bus, "ListUnitsByPatterns");
  if (!reply) return false;
  if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ssssssouso)") < 0) return false;
  for (;;) {
    const char *name, *description, *loadState, *activeState, *subState, *following, *unitPath, *jobType, *jobPath;
    uint32_t jobId;
    // The read returns 0 at the end of the array and a negative value on an error. The strings
    // belong to reply, so the map stores copies of them.
    const int r = sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, &loadState, &activeState,
                                      &subState, &following, &unitPath, &jobId, &jobType, &jobPath);
    if (r < 0) return false;
    if (r == 0) break;
    const std::string key = KeyOf(name);
    // A unit that others merely refer to can be loaded without having a file; its LoadState is
    // then "not-found".
    if (key.empty() || std::strcmp(loadState, "not-found") == 0) continue;
    out[key] = description;
  }
  return sd_bus_message_exit_container(reply.get()) >= 0;
}

// Installed service unit files that are not aliases: their key names.
bool ListUnitFiles(sd_bus* bus, std::vector<std::string>& out) {
  Message reply = ListServicesBy(bus, "ListUnitFilesByPatterns");
  if (!reply) return false;
  if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ss)") < 0) return false;
  for (;;) {
    const char *path, *state;
    const int r = sd_bus_message_read(reply.get(), "(ss)", &path, &state);
    if (r < 0) return false;
    if (r == 0) break;
    if (std::strcmp(state, "alias") == 0) continue;
    // Unit files are reported by full path: "/etc/systemd/system/cron.service" is cut to
    // "cron.service", which KeyOf turns into "cron".
    const char* slash = std::strrchr(path, '/');
    const std::string key = KeyOf(slash ? slash + 1 : path);
    if (!key.empty()) out.push_back(key);
  }
  return sd_bus_message_exit_container(reply.get()) >= 0;
}

// Queues one job on this machine through the named manager method. In "replace" mode the new job
// displaces a conflicting one already queued. The reply is not read, so empty text means that the
// job was accepted, not that the unit has reached its new state.
std::string CallJob(const char* method, const std::string& keyName) {
  Bus bus = OpenBus("");
  if (!bus) return "cannot connect to the system bus";
  BusError error;
  sd_bus_message* raw = nullptr;
  const std::string unit = SystemdServiceManager::UnitName(keyName);
  const int r = sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManager, method, &error.e, &raw, "ss",
                                   unit.c_str(), "replace");
  Message reply(raw);
  return r < 0 ? error.Text(r) : std::string();
}

}  // namespace

std::string SystemdServiceManager::UnitName(const std::string& keyName) {
  return EndsWith(keyName, kSuffix) ? keyName : keyName + kSuffix;
}

// The freezer texts are tested first because a frozen unit can still report "active": "active"
// with "frozen" gives 7, not 4. An empty or other freezer text matches none of them and leaves the
// choice to activeState; an activeState not listed here gives 0.
int SystemdServiceManager::MapState(const std::string& activeState, const std::string& freezerState) {
  if (freezerState == "frozen") return 7;
  if (freezerState == "freezing") return 6;
  if (freezerState == "thawing") return 5;
  if (activeState == "active" || activeState == "reloading" || activeState == "refreshing") return 4;
  if (activeState == "inactive" || activeState == "failed") return 1;
  if (activeState == "activating") return 2;
  if (activeState == "deactivating") return 3;
  return 0;
}

// Loaded units are required, so a failure there returns false with out still empty. Unit files
// only add to them: if that listing fails, the loaded services are still returned. The map keeps
// one entry per key and yields them sorted.
bool SystemdServiceManager::ListServices(const std::string& machine, std::vector<ServiceEntry>& out) {
  out.clear();
  Bus bus = OpenBus(machine);
  if (!bus || !ManagerAnswers(bus.get())) return false;
  std::map<std::string, std::string> services;  // key -> display name
  if (!ListLoadedUnits(bus.get(), services)) return false;
  std::vector<std::string> files;
  if (ListUnitFiles(bus.get(), files)) {
    // A unit file that is not loaded carries its description only once the manager loads it.
    for (const auto& key : files) {
      // A loaded unit already has its description, so this skips the extra bus calls for it.
      if (services.count(key)) continue;
      const std::string path = LoadUnitPath(bus.get(), key + kSuffix);
      if (path.empty() || UnitProperty(bus.get(), path, "LoadState") == "not-found") continue;
      services[key] = UnitProperty(bus.get(), path, "Description");
    }
  }
  // A unit without a description is shown under its key name.
  for (auto& [key, display] : services) out.push_back({key, display.empty() ? key : display});
  return true;
}

// Checks run from the outside in: connection, name, unit, properties. Each failure thus gets its
// own code, and a bus that does not answer is never reported as an unknown service.
int SystemdServiceManager::QueryState(const std::string& machine, const std::string& keyName) {
  Bus bus = OpenBus(machine);
  if (!bus || !ManagerAnswers(bus.get())) return kCannotOpenManager;
  const std::string key = [&] {
    const auto b = keyName.find_first_not_of(" \t");
    // Trims blanks and tabs at both ends: for " cron " b is 1 and the last kept index 4, so the
    // length is 4 - 1 + 1 = 4.
    return b == std::string::npos ? std::string() : keyName.substr(b, keyName.find_last_not_of(" \t") - b + 1);
  }();
  if (key.empty()) return kUnknownService;
  const std::string path = LoadUnitPath(bus.get(), UnitName(key));
  if (path.empty()) return kUnknownService;
  const std::string load = UnitProperty(bus.get(), path, "LoadState");
  // Empty text means that the property could not be read, which says nothing about whether the
  // unit exists, so the result is 0 rather than kUnknownService.
  if (load.empty()) return 0;
  // The manager can return an object path even for a unit without a file, so a path alone does not
  // prove that the service exists.
  if (load == "not-found") return kUnknownService;
  const std::string active = UnitProperty(bus.get(), path, "ActiveState");
  if (active.empty()) return 0;
  // A manager that does not offer FreezerState yields empty text here, and ActiveState alone
  // decides.
  return MapState(active, UnitProperty(bus.get(), path, "FreezerState"));
}

std::string SystemdServiceManager::StartService(const std::string& keyName) { return CallJob("StartUnit", keyName); }

std::string SystemdServiceManager::StopService(const std::string& keyName) { return CallJob("StopUnit", keyName); }

// The restart is a single job in the manager, which also starts a unit that is stopped.
std::string SystemdServiceManager::RestartService(const std::string& keyName) {
  return CallJob("RestartUnit", keyName);
}

}  // namespace orl
