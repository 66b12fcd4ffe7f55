#include "service/engine/ServiceInstaller.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/UnitManager.h"

namespace orl {

ServiceInstaller::ServiceInstaller(UnitManager& manager, std::string programPath)
    : manager_(manager), programPath_(std::move(programPath)) {}

std::string ServiceInstaller::UnitFolder() {
  if (const char* env = std::getenv("ORL_SYSTEMD_UNIT_DIR"); env && *env) return env;
  return "/etc/systemd/system";
}

std::string ServiceInstaller::UnitFilePath() const { return UnitFolder() + "/" + kUnitName; }

std::string ServiceInstaller::UnitText() const { return UnitTextFor(programPath_); }

std::string ServiceInstaller::UnitTextFor(const std::string& programPath) {
  // systemd unquotes ExecStart words; a path with blanks or quotes is quoted and escaped.
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return "[Unit]\n"
         "Description=Orbeline\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + quoted + "\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=30\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceInstaller::Install() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(UnitFolder(), ec);
  const std::string path = UnitFilePath();
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << UnitText();
    out.close();
    if (!out) return "cannot write the unit file " + path + ": " + std::strerror(errno);
  }
  fs::rename(tmp, path, ec);
  if (ec) return "cannot write the unit file " + path + ": " + ec.message();
  if (const std::string e = manager_.EnableUnit(kUnitName); !e.empty())
    return "the unit file " + path + " was written, but the service could not be enabled: " + e;
  return {};
}

std::string ServiceInstaller::Uninstall() {
  namespace fs = std::filesystem;
  const std::string disabled = manager_.DisableUnit(kUnitName);
  std::error_code ec;
  const std::string path = UnitFilePath();
  fs::remove(path, ec);
  if (ec) return "cannot remove the unit file " + path + ": " + ec.message();
  if (!disabled.empty()) return "the unit file " + path + " was removed, but the service could not be disabled: " + disabled;
  manager_.Reload();
  return {};
}

}  // namespace orl
