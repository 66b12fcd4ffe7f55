#include "service/engine/ServiceInstaller.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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

namespace {

// One word of a unit file setting: quoted, with quotes and backslashes escaped and "%" doubled (systemd
// unquotes such words and expands "%" specifiers).
std::string UnitWord(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string ServiceInstaller::ProgramFolderOf(const std::string& programPath) {
  const std::string folder = std::filesystem::path(programPath).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

std::vector<std::string> ServiceInstaller::DataFolders(const std::string& programFolder) {
  std::string base = programFolder;
  if (base.empty() || base.back() != '/') base += '/';
  return {base + "database", base + "registry", base + "backup", base + "vtpages/userimages"};
}

std::string ServiceInstaller::UnitTextFor(const std::string& programPath) {
  // The service sees the whole system read-only except its own data folders ("-": a missing one is
  // left out, and ORL then names the file it cannot write). Kept rights and why:
  //  - root with CAP_SETUID/CAP_SETGID: tests and actions switch a thread to the account they name
  //    after a PAM log-on (pam_unix reads /etc/shadow as its owner, root);
  //  - CAP_NET_RAW: ping falls back to a raw socket where the unprivileged ping socket is not allowed;
  //  - CAP_NET_BIND_SERVICE: HTTPPort may be below 1024; CAP_AUDIT_WRITE: PAM's log-on records;
  //  - CAP_DAC_READ_SEARCH: a disk-space test may name a folder inside a private home;
  //  - group tty and the pseudo-terminals: net messages are written to the terminals of logged-on users;
  //  - the host's network, all of /proc: every network test, the process and performance lists.
  std::string writable;
  for (const std::string& folder : DataFolders(ProgramFolderOf(programPath))) writable += " " + UnitWord("-" + folder);
  return "[Unit]\n"
         "Description=Orbeline\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + UnitWord(programPath) + "\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=30\n"
         "Restart=on-failure\n"
         "UMask=0077\n"
         "ProtectSystem=strict\n"
         "ProtectHome=read-only\n"
         "ReadWritePaths=" + writable.substr(1) + "\n"
         "PrivateTmp=yes\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_NET_RAW CAP_NET_BIND_SERVICE CAP_AUDIT_WRITE CAP_DAC_READ_SEARCH\n"
         "SupplementaryGroups=tty\n"
         "DevicePolicy=closed\n"
         "DeviceAllow=char-pts rw\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "SystemCallArchitectures=native\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "KeyringMode=private\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceInstaller::Install() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The unit lets the service write only its data folders, which must exist before it starts.
  for (const std::string& folder : DataFolders(ProgramFolderOf(programPath_))) {
    fs::create_directories(folder, ec);
    if (ec) return "cannot create the data folder " + folder + ": " + ec.message();
  }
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
