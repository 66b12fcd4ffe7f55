/*
 * Manages a desktop autostart entry as a file whose presence alone is the on state, so nothing is
 * cached between calls. TurnOn builds the text first, writes it to a hidden temporary file in the
 * same folder and renames that over the final name, so a reader sees the old entry or the complete
 * new one. TurnOff deletes the file. System errors in both end in an exception with the system's
 * reason.
 */
#include "controller/AutostartEntry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace orl {
namespace {

std::string HomeFolder() {
  // An empty HOME counts as unset and falls through to the account database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

// FilePath adds its own slash, so "/a/b//" is stored as "/a/b"; a lone "/" stays.
AutostartEntry::AutostartEntry(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string AutostartEntry::DefaultFolder() {
  // A relative or empty value is ignored in favour of the home folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::string(config) + "/autostart";
  return HomeFolder() + "/.config/autostart";
}

std::string AutostartEntry::FilePath() const { return folder_ + "/" + name_ + ".desktop"; }

bool AutostartEntry::IsOn() const { return ::access(FilePath().c_str(), F_OK) == 0; }

std::string AutostartEntry::QuotedExec(const std::string& programPath) {
  // Inside a quoted argument ", `, $ and \ take a backslash; the string escape of the file format then
  // doubles every backslash; a percent sign is written twice.
  std::string quoted = "\"";
  for (const char c : programPath) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw std::invalid_argument("the program path holds a control character");
    // "$" is written as two backslashes and "$": the file format reduces them to one, and the
    // quoting rule then yields a plain "$". A backslash needs four for the same reason.
    if (c == '"' || c == '`' || c == '$')
      quoted += std::string("\\\\") + c;
    else if (c == '\\')
      quoted += "\\\\\\\\";
    else if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  return quoted + "\"";
}

std::string AutostartEntry::DesktopEntry(const std::string& programPath, const std::string& displayName) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + displayName + "\n"
         "Exec=" + QuotedExec(programPath) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void AutostartEntry::TurnOn(const std::string& programPath) const {
  // "ORL Service Controller#Autostart" is shown as "ORL Service Controller"; a name without "#" is
  // used whole.
  std::string displayName = name_.substr(0, name_.find('#'));
  // Built before the disk is touched, so a path that is refused leaves no folder or file behind.
  const std::string text = DesktopEntry(programPath, displayName);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) throw std::runtime_error("cannot create " + folder_ + ": " + ec.message());
  // The temporary file must be in the target folder, since rename is atomic only within one file
  // system.
  std::string temp = folder_ + "/." + name_ + ".desktop-XXXXXX";
  // mkstemp puts the real name into temp, which the later unlink and rename use. It creates the
  // file for the owner only, hence the change of mode.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail("cannot write in " + folder_, errno);
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop continues from done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close and unlink can overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      Fail("cannot write " + FilePath(), error);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    Fail("cannot write " + FilePath(), error);
  }
  if (::rename(temp.c_str(), FilePath().c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    Fail("cannot write " + FilePath(), error);
  }
  // Syncing the folder makes the rename itself durable. The entry is already in place, so a
  // failure here is not reported.
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void AutostartEntry::TurnOff() const {
  if (::unlink(FilePath().c_str()) != 0 && errno != ENOENT) Fail("cannot remove " + FilePath(), errno);
}

}  // namespace orl
