#pragma once

#include <string>
#include <vector>

namespace orl {

class UnitManager;

// Installs and removes the service as the systemd unit "ORLWeb.service" (Description "Orbeline",
// started at boot). The unit folder is $ORL_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system.
class ServiceInstaller {
 public:
  static constexpr const char* kUnitName = "ORLWeb.service";

  ServiceInstaller(UnitManager& manager, std::string programPath);

  static std::string UnitFolder();
  std::string UnitFilePath() const;
  // The unit file's text, running programPath in the foreground.
  std::string UnitText() const;
  // The unit file's text for a program at programPath (also used to build the package's unit): the
  // service runs sandboxed, writing only DataFolders of the program's folder. Never fails; any thread.
  static std::string UnitTextFor(const std::string& programPath);
  // The folder of the program at programPath ("." for a bare name). Any thread.
  static std::string ProgramFolderOf(const std::string& programPath);
  // The folders under programFolder the service writes (tables, settings hive, daily copies, chart
  // images); everything else is read-only to it. Any thread.
  static std::vector<std::string> DataFolders(const std::string& programFolder);

  // Creates the data folders, writes the unit file and enables it. Returns empty on success, else one line saying what
  // failed (the unit file may be written while enabling failed).
  std::string Install();
  // Disables the unit and removes its file. Returns empty on success, else one line.
  std::string Uninstall();

 private:
  UnitManager& manager_;
  std::string programPath_;
};

}  // namespace orl
