/*
 * Formats the service entries of a machine into plain string lists; both functions get them
 * through Enumerate, which turns an exception from the manager into a false result, and then add
 * nothing.
 */
#include "service/platform/ServiceLists.h"

#include <algorithm>
#include <cctype>

#include "common/MachineName.h"
#include "common/ServiceManager.h"

namespace orl {
namespace {

bool Enumerate(ServiceManager& manager, const std::string& machine, std::vector<ServiceEntry>& services) {
  try {
    return manager.ListServices(NormalizeMachineName(machine), services);
  } catch (...) {
    // The manager may have added entries before it threw.
    services.clear();
    return false;
  }
}

}  // namespace

void ListServices(ServiceManager& manager, const std::string& machine, std::vector<std::string>& list) {
  std::vector<ServiceEntry> services;
  if (!Enumerate(manager, machine, services)) return;
  for (const auto& s : services) {
    std::string upper = s.displayName;
    // Taking unsigned char matters because toupper is undefined for negative values other than
    // EOF. Display name "Disk Watch" with key "dwatch" gives "DISK WATCH::dwatch".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    list.push_back(upper + "::" + s.keyName);
  }
}

void ListServiceDisplayNames(ServiceManager& manager, const std::string& machine, std::vector<std::string>& list) {
  std::vector<ServiceEntry> services;
  if (!Enumerate(manager, machine, services)) return;
  for (const auto& s : services) list.push_back(s.displayName);
}

}  // namespace orl
