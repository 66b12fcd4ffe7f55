#pragma once

#include <string>
#include <vector>

#include "service/platform/MachineInventory.h"

namespace orl {

// MachineInventory of this machine:
// - event logs: the log files and folders in /var/log, named without rotation suffixes
//   ("syslog.2.gz" and "syslog.1" are "syslog"), sorted and each once; another machine's logs cannot
//   be read, so its list stays empty;
// - servers: the host names in /etc/hosts (names of loopback, multicast and unspecified addresses
//   left out), in file order and each once.
// Any thread.
class LinuxMachineInventory final : public MachineInventory {
 public:
  struct Options {
    std::string logFolder = "/var/log";
    std::string hostsFile = "/etc/hosts";
  };

  LinuxMachineInventory();
  explicit LinuxMachineInventory(Options options);

  void ListEventLogs(const std::string& machine, std::vector<std::string>& list) override;
  void ListServers(std::vector<std::string>& list) override;

  // A log file's name without its rotation suffixes: compression (".gz", ".xz", ".bz2", ".zst",
  // ".lz4", ".Z"), ".old", a generation number (".1") and a date ("-20240131").
  static std::string WithoutRotationSuffix(const std::string& name);

 private:
  Options options_;
};

}  // namespace orl
