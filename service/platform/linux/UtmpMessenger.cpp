/*
 * Delivers a message to the terminals at which a user is logged in. Send collects the terminal
 * lines from the login records, looks up the user id, converts the text once and then tries the
 * lines in turn. Before writing, the opened device is checked for its kind, its owner and its
 * group write bit. Errors travel as system texts, with an empty string for success.
 */
#include "service/platform/linux/UtmpMessenger.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orl {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

// A utmp field filled to its last byte has no closing NUL, so the length is bounded by the field
// size.
std::string FixedField(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// A terminal line from a login record may name only something below the device folder.
bool IsSafeLine(const std::string& line) {
  if (line.empty() || line.front() == '/') return false;
  // Tests the parts between slashes: "pts/3" passes as "pts" and "3", "pts/../x" fails at "..",
  // and "pts/" fails at its empty last part, which the loop reaches because start may equal the
  // size.
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find('/', start);
    const std::string part = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool UserId(const std::string& name, uid_t& uid) {
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // An unknown name gives return value 0 with a null result, so both are tested.
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  uid = pw.pw_uid;
  return true;
}

}  // namespace

UtmpMessenger::UtmpMessenger(std::string utmpFile, std::string deviceFolder, int writeTimeoutMs)
    : utmpFile_(std::move(utmpFile)), deviceFolder_(std::move(deviceFolder)), writeTimeoutMs_(writeTimeoutMs) {
  // Paths are made by plain joining, so "/dev" has to become "/dev/".
  if (!deviceFolder_.empty() && deviceFolder_.back() != '/') deviceFolder_ += '/';
}

std::vector<std::string> UtmpMessenger::TerminalsOf(const std::string& name) const {
  std::vector<std::string> lines;
  if (name.empty()) return lines;
  std::ifstream in(utmpFile_, std::ios::binary);
  if (!in) return lines;
  struct utmpx record{};
  // A cut record at the end of the file makes the read fail and ends the loop.
  while (in.read(reinterpret_cast<char*>(&record), sizeof record)) {
    if (record.ut_type != USER_PROCESS) continue;
    if (FixedField(record.ut_user, sizeof record.ut_user) != name) continue;
    const std::string line = FixedField(record.ut_line, sizeof record.ut_line);
    if (!IsSafeLine(line)) continue;
    // Several records can name the same line; it is kept once, or the user would see the message
    // twice.
    bool seen = false;
    for (const auto& l : lines) seen = seen || l == line;
    if (!seen) lines.push_back(line);
  }
  return lines;
}

std::string UtmpMessenger::TerminalText(const std::string& text) {
  std::string out = "\r\n\a";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A CR without LF is not skipped here and shows as ^M.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF written below
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\t') {
      out += '\t';
    } else if (c < 0x20) {
      out += '^';
      // ESC, 0x1B, becomes 0x5B and so shows as ^[.
      out += static_cast<char>(c + 0x40);
    } else if (c == 0x7F) {
      out += "^?";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\r\n";
  return out;
}

std::string UtmpMessenger::WriteToTerminal(const std::string& line, unsigned uid, const std::string& text) const {
  const std::string path = deviceFolder_ + line;
  // O_NOCTTY keeps the device from becoming the controlling terminal of this process; O_NONBLOCK
  // makes a stopped terminal answer EAGAIN instead of holding the thread.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemText(errno);
  struct stat st{};
  std::string error;
  // Asking the descriptor, not the path, checks the very device that is written to.
  if (::fstat(fd, &st) != 0) {
    error = SystemText(errno);
  } else if (!S_ISCHR(st.st_mode) || st.st_uid != uid) {
    error = SystemText(ENXIO);  // not a terminal of this user
  } else if ((st.st_mode & S_IWGRP) == 0) {
    error = SystemText(EACCES);  // the user switched messages off
  } else {
    // A terminal may take a part of the text, so done marks where the next write goes on.
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p{fd, POLLOUT, 0};
        // The timeout bounds a single wait, not the whole message; progress in between starts a
        // new one.
        const int r = ::poll(&p, 1, writeTimeoutMs_);
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        error = SystemText(r == 0 ? ETIMEDOUT : errno);
        break;
      }
      error = SystemText(n < 0 ? errno : EIO);
      break;
    }
  }
  ::close(fd);
  return error;
}

std::string UtmpMessenger::Send(const std::string& name, const std::string& text) {
  try {
    uid_t uid = 0;
    const std::vector<std::string> lines = TerminalsOf(name);
    if (lines.empty() || !UserId(name, uid)) return SystemText(ENXIO);
    const std::string out = TerminalText(text);
    std::string lastError;
    bool delivered = false;
    for (const auto& line : lines) {
      const std::string error = WriteToTerminal(line, uid, out);
      if (error.empty())
        delivered = true;
      else
        lastError = error;
    }
    // One success hides the failures of other lines; when all fail, the last error is returned.
    return delivered ? std::string() : lastError;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace orl
