/*
 * Lists this machine's log names from a folder and its server names from a hosts file. Both
 * methods use a case-insensitive set, so names that differ only in case count as one and the first
 * spelling met stays. ListEventLogs hands over the set's sorted order; ListServers uses its set
 * only to spot repeats. Both append to the caller's list and swallow exceptions.
 */
#include "service/platform/linux/LinuxMachineInventory.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "common/MachineName.h"

namespace orl {
namespace {

// The tail must be shorter than the name, so a file called just "-.gz" can lose it but ".gz"
// cannot become empty.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty range is false, so a name ending in a bare dot or dash keeps it.
bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
  return from < to && std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                                  [](unsigned char c) { return std::isdigit(c); });
}

// True for addresses whose names are no servers of the network: loopback, multicast, unspecified.
bool IsLocalOnlyAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || (a >> 28) == 0xE || a == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_MULTICAST(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ||
           (v6.s6_addr[0] == 0xFE && v6.s6_addr[1] == 0x00);  // fe00::, "ip6-localnet"
  return true;  // not an address: the line is no host entry
}

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

LinuxMachineInventory::LinuxMachineInventory() = default;

LinuxMachineInventory::LinuxMachineInventory(Options options) : options_(std::move(options)) {}

std::string LinuxMachineInventory::WithoutRotationSuffix(const std::string& name) {
  static const char* const kCompressed[] = {".gz", ".xz", ".bz2", ".zst", ".lz4", ".Z", ".old"};
  std::string s = name;
  // Repeats until a pass removes nothing, as suffixes stack in varying order: "app.gz.old" loses
  // ".old" in the first pass and ".gz" in the second.
  for (bool changed = true; changed;) {
    changed = false;
    for (const char* ext : kCompressed) {
      if (EndsWith(s, ext)) {
        s.erase(s.size() - std::string(ext).size());
        changed = true;
      }
    }
    // ".<generation>"
    if (const auto dot = s.rfind('.'); dot != std::string::npos && dot > 0 && AllDigits(s, dot + 1, s.size())) {
      s.erase(dot);
      changed = true;
    }
    // "-YYYYMMDD" (optionally with the hour)
    if (const auto dash = s.rfind('-'); dash != std::string::npos && dash > 0 && AllDigits(s, dash + 1, s.size()) &&
                                        s.size() - dash - 1 >= 8 && s.size() - dash - 1 <= 10) {
      // Eight to ten digits are required so that short numbers stay part of the name:
      // "app-20240131" becomes "app", "node-12" is kept.
      s.erase(dash);
      changed = true;
    }
  }
  return s;
}

void LinuxMachineInventory::ListEventLogs(const std::string& machine, std::vector<std::string>& list) {
  if (!IsLocalMachineName(machine)) return;
  try {
    DIR* dir = opendir(options_.logFolder.c_str());
    if (!dir) return;
    std::set<std::string, CaseLess> names;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string name = WithoutRotationSuffix(e->d_name);
      if (!name.empty()) names.insert(name);
    }
    closedir(dir);
    list.insert(list.end(), names.begin(), names.end());
  } catch (...) {
  }
}

void LinuxMachineInventory::ListServers(std::vector<std::string>& list) {
  try {
    std::ifstream in(options_.hostsFile);
    std::set<std::string, CaseLess> seen;
    for (std::string line; std::getline(in, line);) {
      line = line.substr(0, line.find('#'));
      std::istringstream fields(line);
      std::string address;
      // Blank lines and lines holding only a comment have no address and end here too.
      if (!(fields >> address) || IsLocalOnlyAddress(address)) continue;
      for (std::string name; fields >> name;)
        if (seen.insert(name).second) list.push_back(name);
    }
  } catch (...) {
  }
}

}  // namespace orl
