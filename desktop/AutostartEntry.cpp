#include "desktop/AutostartEntry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orl {
namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

bool Fail(std::string* error, const std::string& what, int code) { return Fail(error, what + ": " + std::strerror(code)); }

// Writes text to fd completely; false with errno set on failure.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

AutostartEntry::AutostartEntry(std::string name, Options options) : name_(std::move(name)), options_(std::move(options)) {
  options_.folder = WithoutTrailingSlashes(std::move(options_.folder));
}

std::string AutostartEntry::DefaultFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return WithoutTrailingSlashes(config) + "/autostart";
  return WithoutTrailingSlashes(HomeFolder() + "/.config") + "/autostart";
}

std::string AutostartEntry::Folder() const { return options_.folder.empty() ? DefaultFolder() : options_.folder; }

std::string AutostartEntry::FilePath() const { return Folder() + "/" + name_ + ".desktop"; }

bool AutostartEntry::IsOn() const { return ::access(FilePath().c_str(), F_OK) == 0; }

std::optional<std::string> AutostartEntry::QuotedExec(const std::string& programPath) {
  // Inside a quoted argument ", `, $ and \ take a backslash; the string escape of the file format then
  // doubles every backslash; a percent sign is written twice.
  std::string quoted = "\"";
  for (const char c : programPath) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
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

std::optional<std::string> AutostartEntry::DesktopEntry(const std::string& programPath) const {
  const std::optional<std::string> exec = QuotedExec(programPath);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name_.substr(0, name_.find('#')) + "\n";
  if (!options_.comment.empty()) text += "Comment=" + options_.comment + "\n";
  text += "Exec=" + *exec + "\n";
  if (!options_.icon.empty()) text += "Icon=" + options_.icon + "\n";
  return text + "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::TurnOn(const std::string& programPath, std::string* error) const {
  const std::optional<std::string> text = DesktopEntry(programPath);
  if (!text) return Fail(error, "the program path holds a control character or a line break");
  const std::string folder = Folder();
  const std::string path = folder + "/" + name_ + ".desktop";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail(error, "cannot create " + folder + ": " + ec.message());
  std::string temp = folder + "/." + name_ + ".desktop-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(error, "cannot write in " + folder, errno);
  ::fchmod(fd, 0644);
  if (!WriteAll(fd, *text)) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(error, "cannot write " + path, code);
  }
  int code = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && code == 0) code = errno;  // closed also when the flush failed
  if (code != 0) {
    ::unlink(temp.c_str());
    return Fail(error, "cannot write " + path, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    code = errno;
    ::unlink(temp.c_str());
    return Fail(error, "cannot write " + path, code);
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool AutostartEntry::TurnOff(std::string* error) const {
  const std::string path = FilePath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, "cannot remove " + path, errno);
  return true;
}

bool AutostartEntry::Set(bool on, const std::string& programPath, std::string* error) const {
  return on ? TurnOn(programPath, error) : TurnOff(error);
}

}  // namespace orl
