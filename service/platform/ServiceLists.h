#pragma once

#include <string>
#include <vector>

namespace orl {

class ServiceManager;

// Fills list with one entry per service of machine (blank: this machine): the display name in
// upper case, "::" and the key name. Complete (no size limit). The list is empty when the manager
// cannot be opened. Never throws. Any thread.
void ListServices(ServiceManager& manager, const std::string& machine, std::vector<std::string>& list);

// Fills list with the display names of machine's services, unchanged; empty when the manager cannot
// be opened. Never throws. Any thread.
void ListServiceDisplayNames(ServiceManager& manager, const std::string& machine, std::vector<std::string>& list);

}  // namespace orl
