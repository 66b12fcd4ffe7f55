/*
 * Keeps a tree of registry keys and typed values as an image in memory, backed by one text file.
 * An operation takes the mutex, then the file lock (shared to read, exclusive to write), then lets
 * RefreshLocked bring the image up to date. A change is made on a copy of the image, which
 * Serialize turns into text and SaveLocked puts on disk before it becomes the image. Parse is the
 * reverse of Serialize, so the two and their helpers must change together.
 */
#include "common/HiveFileRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <sstream>

#include "common/Text.h"

namespace orl {
namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Whether two value names are the same without regard to letter case (as Lower compares them),
// without making lower-case copies: lookups run over every value of a key.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The whole text of the hive file. Only a regular file of at most HiveFileRegistry::kMaxFileBytes
// is read: a hive that is a device, a FIFO or a link to one would hang the reader or grow without end.
std::string ReadHiveText(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the check below
  // can refuse it. fstat looks at the open descriptor, so the checks describe the very file that
  // is read, even if the path is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw RegistryError(SysError("cannot read", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw RegistryError(SysError("cannot examine", path));
  if (!S_ISREG(st.st_mode)) throw RegistryError("cannot read " + path + ": not a regular file");
  const auto limit = HiveFileRegistry::kMaxFileBytes;
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    throw RegistryError("cannot read " + path + ": larger than " + std::to_string(limit / (1024 * 1024)) + " MiB");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RegistryError(SysError("cannot read", path));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > limit)  // grew while it was read
      throw RegistryError("cannot read " + path + ": larger than " + std::to_string(limit / (1024 * 1024)) + " MiB");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Parse reads line by line, so a line break inside a name or string must not reach the file raw.
// It takes any escaped character other than n and r as itself, which covers the backslash and the
// quote.
std::string EscapeString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// UTF-8 <-> UTF-16LE for multi-string values, which the export format keeps as UTF-16.
void AppendUtf16(std::vector<std::uint8_t>& out, const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
    else if ((c >> 3) == 30) { cp = c & 0x07; extra = 3; }
    else { cp = c; extra = 0; }  // a stray byte is kept as its Latin-1 character
    if (extra > 0 && i + extra >= s.size()) { cp = c; extra = 0; }  // truncated sequence
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += 1 + extra;
    // Characters above FFFF take two units. For 1F600 the remainder is F600; its upper ten bits
    // give D83D and its lower ten DE00, stored as 3D D8 00 DE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      const std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
      const std::uint16_t lo = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
      out.push_back(hi & 0xFF); out.push_back(hi >> 8);
      out.push_back(lo & 0xFF); out.push_back(lo >> 8);
    } else {
      out.push_back(cp & 0xFF);
      out.push_back(static_cast<std::uint8_t>(cp >> 8));
    }
  }
}

// A surrogate without its partner arrives here as a plain value and becomes three bytes, D800 as
// ED A0 80; AppendUtf16 turns these back into the same unit.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Splits the units at each zero: 41 00 00 00 00 00 gives "A", then an empty string that ends the
// list, whatever follows. A last string without its zero is still kept, and an odd byte at the end
// is ignored.
std::vector<std::string> MultiFromUtf16(const std::vector<std::uint8_t>& b) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    std::uint32_t u = b[i] | (b[i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      const std::uint32_t lo = b[i + 2] | (b[i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (u == 0) {
      if (cur.empty()) break;  // the closing empty string
      out.push_back(cur);
      cur.clear();
    } else {
      AppendUtf8(cur, u);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string HexList(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

}  // namespace

// Creates the folder that holds the hive (and its parents) when it is missing.
static void CreateFolderOf(const std::string& hivePath) {
  const std::filesystem::path folder = std::filesystem::path(hivePath).parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw RegistryError("cannot create the folder " + folder.string() + ": " + ec.message());
}

// An advisory lock on "<hive>.lock" for the length of one operation.
class HiveFileRegistry::FileLock {
 public:
  // The lock sits on a file of its own because SaveLocked replaces the hive by a rename: a lock on
  // the hive itself would stay with the old file while a newcomer locked the new one.
  FileLock(const std::string& hivePath, bool exclusive) {
    const std::string lockPath = hivePath + ".lock";
    if (exclusive) CreateFolderOf(hivePath);  // a writer makes a missing registry folder first
    // A reader also opens the lock file for writing and creates it when missing, so it needs those
    // rights too. O_CLOEXEC keeps a started program from inheriting the descriptor and with it the
    // lock.
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && !exclusive && errno == ENOENT) return;  // folder missing: nothing to read
    if (fd_ < 0) throw RegistryError(SysError("cannot open the lock file", lockPath));
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw RegistryError(SysError("cannot lock", lockPath));
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

HiveFileRegistry::HiveFileRegistry(std::string filePath, std::string rootName)
    : path_(std::move(filePath)), root_(std::move(rootName)) {}

std::string HiveFileRegistry::MachineHivePath(const std::string& programFolder) {
  std::string dir;
  // A variable that is set but empty counts as unset. programFolder is joined as it stands and
  // must end in '/': "/opt/app/" gives "/opt/app/registry/HKEY_LOCAL_MACHINE.reg".
  if (const char* env = std::getenv("ORL_REGISTRY_DIR"); env && *env) {
    dir = env;
    if (dir.back() != '/') dir += '/';
  } else {
    dir = programFolder + "registry/";
  }
  return dir + "HKEY_LOCAL_MACHINE.reg";
}

std::string HiveFileRegistry::Normalize(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Compares the file's stat with seen_, taken at the last load or save, and parses only on a
// difference. The caller must hold mu_ and a FileLock.
void HiveFileRegistry::RefreshLocked() {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw RegistryError(SysError("cannot examine", path_));
  // The inode is compared as well because a write renames a new file into place, which may have
  // the same size and nearly the same time.
  if (loaded_ && exists == seenExists_ &&
      (!exists || (st.st_ino == seen_.st_ino && st.st_size == seen_.st_size &&
                   st.st_mtim.tv_sec == seen_.st_mtim.tv_sec && st.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec))) {
    return;
  }
  if (!exists && loaded_) {
    // The file went away while the program runs (deleted by hand or by a clean-up). The image last
    // read or written stays in force, so the next write puts back every key, those this program
    // never writes itself (the password key phrase) included, instead of a file holding only the
    // values of that write.
    seenExists_ = false;
    return;
  }
  // Parsing goes into a local image, and seen_ is set only after it succeeds. A malformed file
  // therefore still counts as changed at the next call, which parses it again.
  Hive fresh;
  if (exists) {
    fresh = Parse(ReadHiveText(path_));  // throws on a malformed file, which leaves the image as it was
  }
  hive_ = std::move(fresh);
  seen_ = st;
  seenExists_ = exists;
  loaded_ = true;
}

// Reads the text in one pass, with current pointing at the key that value lines belong to. That
// pointer, also the index into positions, stays valid while hive grows because std::map does not
// move its elements. The first error throws, and nothing read so far is used.
HiveFileRegistry::Hive HiveFileRegistry::Parse(const std::string& text) const {
  Hive hive;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  Key* current = nullptr;
  // Position of each value of the current key by lower-case name, so that a key with many values
  // is read in linear time; kept per key, since a key may appear in several sections.
  std::unordered_map<Key*, std::unordered_map<std::string, std::size_t>> positions;
  bool sawHeader = false;
  auto fail = [&](int at, const std::string& what) -> RegistryError {
    return RegistryError(path_ + ", line " + std::to_string(at) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNo == 1 && line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF) line.erase(0, 3);  // BOM
    std::string trimmed = line;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (!sawHeader) {
      if (trimmed != kHeader) throw fail(lineNo, "expected \"" + std::string(kHeader) + "\"");
      sawHeader = true;
      continue;
    }
    if (trimmed[0] == '[') {
      if (trimmed.back() != ']') throw fail(lineNo, "a key line must end with ']'");
      std::string full = trimmed.substr(1, trimmed.size() - 2);
      const std::string prefix = root_ + "\\";
      std::string rel;
      // The root line itself gives the empty path. Otherwise the root and one backslash are cut
      // off: with root HKEY_LOCAL_MACHINE, [HKEY_LOCAL_MACHINE\Software\Maker] gives
      // Software\Maker.
      if (Lower(full) == Lower(root_)) rel.clear();
      else if (Lower(full.substr(0, prefix.size())) == Lower(prefix)) rel = Normalize(full.substr(prefix.size()));
      else throw fail(lineNo, "the key is not under " + root_);
      Key& k = hive[Lower(rel)];
      // A key that appears again in a later section adds to the same entry, and the first spelling
      // of its path stays.
      if (k.path.empty()) k.path = rel;
      current = &k;
      continue;
    }
    if (!current) throw fail(lineNo, "a value outside any key");
    // Value line: "Name"=data or @=data
    std::size_t pos = 0;
    std::string name;
    if (trimmed[0] == '@') {
      pos = 1;
    } else if (trimmed[0] == '"') {
      pos = 1;
      bool closed = false;
      while (pos < trimmed.size()) {
        char c = trimmed[pos++];
        if (c == '\\' && pos < trimmed.size()) {  // the escapes EscapeString writes, as in string data
          const char e = trimmed[pos++];
          name += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
          continue;
        }
        if (c == '"') { closed = true; break; }
        name += c;
      }
      if (!closed) throw fail(lineNo, "unterminated value name");
    } else {
      throw fail(lineNo, "expected a value name in double quotes");
    }
    if (pos >= trimmed.size() || trimmed[pos] != '=') throw fail(lineNo, "expected '=' after the value name");
    ++pos;
    std::string data = trimmed.substr(pos);
    // Continuation lines advance lineNo, so errors in the data are reported where the value
    // starts.
    const int valueLine = lineNo;
    Value v;
    v.name = name;
    if (!data.empty() && data[0] == '"') {
      v.kind = RegistryKind::String;
      std::size_t i = 1;
      bool closed = false;
      while (i < data.size()) {
        char c = data[i++];
        if (c == '\\') {
          if (i >= data.size()) break;
          char e = data[i++];
          v.text += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
          continue;
        }
        if (c == '"') { closed = true; break; }
        v.text += c;
      }
      if (!closed) throw fail(valueLine, "unterminated string");
      if (data.find_first_not_of(" \t", i) != std::string::npos) throw fail(valueLine, "text after the string");
    } else if (Lower(data.substr(0, 6)) == "dword:") {
      v.kind = RegistryKind::Integer;
      const std::string digits = data.substr(6);
      // At most 8 digits keep the number within 32 bits. The pattern is taken as signed: ffffffff
      // reads as -1, which Serialize writes as ffffffff again.
      if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw fail(valueLine, "dword needs 1 to 8 hexadecimal digits");
      v.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)));
    } else if (Lower(data.substr(0, 4)) == "hex:" || Lower(data.substr(0, 7)) == "hex(7):") {
      const bool multi = Lower(data.substr(0, 4)) != "hex:";
      std::string list = data.substr(multi ? 7 : 4);
      // Continuation lines end with a backslash.
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        std::string more;
        if (!std::getline(in, more)) throw fail(lineNo, "the hexadecimal list ends inside a continuation");
        ++lineNo;
        if (!more.empty() && more.back() == '\r') more.pop_back();
        more.erase(0, more.find_first_not_of(" \t"));
        list += more;
      }
      std::vector<std::uint8_t> bytes;
      std::stringstream items(list);
      std::string item;
      while (std::getline(items, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty() && list.empty()) break;
        if (item.size() < 1 || item.size() > 2 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          throw fail(valueLine, "'" + item + "' is not a hexadecimal byte");
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
      }
      if (multi) {
        v.kind = RegistryKind::MultiString;
        v.strings = MultiFromUtf16(bytes);
      } else {
        v.kind = RegistryKind::Binary;
        v.bytes = std::move(bytes);
      }
    } else {
      throw fail(valueLine, "unsupported value data");
    }
    auto& values = current->values;
    auto& index = positions[current];
    // A name met again in the same key, in any letter case, adds no second value: the later data
    // wins but takes the place of the first.
    const auto [at, added] = index.emplace(Lower(name), values.size());
    if (added) values.push_back(std::move(v));
    else values[at->second] = std::move(v);
  }
  // An existing file without the header (an empty one, say, left by a full disk) is no hive: read as
  // one it would be empty, and its settings (the web log-in among them) would silently be defaults.
  if (!sawHeader) throw fail(lineNo + 1, "expected \"" + std::string(kHeader) + "\"; the file has no export header");
  return hive;
}

// Writes the whole image, keys sorted by lower-case path (the root, being empty, first) and values
// in stored order. Parse skips comment lines and the image has no place for them, so a write does
// not carry them over.
std::string HiveFileRegistry::Serialize(const Hive& hive) const {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [lower, key] : hive) {
    out += "\n[" + root_ + (key.path.empty() ? "" : "\\" + key.path) + "]\n";
    for (const auto& v : key.values) {
      out += v.name.empty() ? std::string("@") : "\"" + EscapeString(v.name) + "\"";
      out += '=';
      char buf[16];
      switch (v.kind) {
        case RegistryKind::String: out += "\"" + EscapeString(v.text) + "\""; break;
        case RegistryKind::Integer:
          std::snprintf(buf, sizeof buf, "%08x", static_cast<std::uint32_t>(v.number));
          out += std::string("dword:") + buf;
          break;
        case RegistryKind::Binary: out += "hex:" + HexList(v.bytes); break;
        case RegistryKind::MultiString: {
          std::vector<std::uint8_t> b;
          for (const auto& s : v.strings) {
            AppendUtf16(b, s);
            b.push_back(0);
            b.push_back(0);
          }
          // The empty string that closes the list: {"A"} becomes 41,00,00,00,00,00 and an empty
          // list 00,00, which reads back as empty.
          b.push_back(0);
          b.push_back(0);
          out += "hex(7):" + HexList(b);
          break;
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Takes hive over as the image only after the file is replaced, so a failure up to the rename
// leaves the old file and hive_ as they were. Callers hold mu_ and the exclusive lock.
void HiveFileRegistry::SaveLocked(const Hive& hive) {
  namespace fs = std::filesystem;
  const fs::path target(path_);  // its folder exists: the exclusive lock made it
  // It lies in the hive's folder so that the rename stays within one file system. One fixed name
  // is enough, since the exclusive lock admits one writer at a time; O_TRUNC clears a leftover of
  // an interrupted run.
  const std::string tmp = path_ + ".tmp";
  const std::string text = Serialize(hive);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw RegistryError(SysError("cannot write", tmp));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Built before close and unlink, either of which may change errno.
      const std::string msg = SysError("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw RegistryError(msg);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string msg = SysError("cannot sync", tmp);
    ::unlink(tmp.c_str());
    throw RegistryError(msg);
  }
  // rename swaps the name in one step, so a reader opens either the complete old file or the
  // complete new one. It must follow the sync, or a crash could leave the name on data that never
  // reached the disk.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    const std::string msg = SysError("cannot replace", path_);
    ::unlink(tmp.c_str());
    throw RegistryError(msg);
  }
  // Syncing the folder makes the rename itself last through a power failure. The new hive is
  // already in place, so a failure here is not reported.
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  hive_ = hive;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    seen_ = st;
    seenExists_ = true;
    loaded_ = true;
  } else {
    loaded_ = false;
  }
}

// True also for a key without a line of its own that lies above one that has: with only
// Software\Maker\Product stored, Software\Maker exists. The root always does.
bool HiveFileRegistry::KeyExists(const std::string& key) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  RefreshLocked();
  const std::string k = Lower(Normalize(key));
  if (k.empty() || hive_.count(k)) return true;
  const std::string prefix = k + "\\";
  // Map keys are sorted, so if any starts with the prefix, the first one not less than it does.
  auto it = hive_.lower_bound(prefix);
  return it != hive_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Leaves the file alone when the key has its own entry. A key that exists only as a parent of
// others gets an entry, and so a line in the file.
void HiveFileRegistry::CreateKey(const std::string& key) {
  std::lock_guard g(mu_);
  FileLock lock(path_, true);
  RefreshLocked();
  const std::string norm = Normalize(key);
  if (hive_.count(Lower(norm))) return;
  Hive next = hive_;
  next[Lower(norm)].path = norm;
  SaveLocked(next);
}

// Callers hold mu_ and a FileLock. The result refers into hive_ and lasts until the image is next
// replaced, so the Read methods copy from it before their locks end. A value of another kind
// throws, as a missing one does; nothing is converted.
const HiveFileRegistry::Value& HiveFileRegistry::FindValue(const std::string& key, const std::string& name,
                                                          RegistryKind kind) {
  RefreshLocked();
  const auto it = hive_.find(Lower(Normalize(key)));
  if (it != hive_.end()) {
    for (const auto& v : it->second.values) {
      if (!SameName(v.name, name)) continue;
      if (v.kind != kind) throw RegistryError("Invalid data type for '" + name + "'");
      return v;
    }
  }
  throw RegistryError("Value '" + name + "' does not exist in key '" + key + "'");
}

// Takes no lock itself: ValueKind locks mu_, which is not recursive.
bool HiveFileRegistry::ValueExists(const std::string& key, const std::string& name) {
  return ValueKind(key, name).has_value();
}

std::optional<RegistryKind> HiveFileRegistry::ValueKind(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  RefreshLocked();
  const auto it = hive_.find(Lower(Normalize(key)));
  if (it == hive_.end()) return std::nullopt;
  for (const auto& v : it->second.values)
    if (SameName(v.name, name)) return v.kind;
  return std::nullopt;
}

std::string HiveFileRegistry::ReadString(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  return FindValue(key, name, RegistryKind::String).text;
}

std::int32_t HiveFileRegistry::ReadInteger(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  return FindValue(key, name, RegistryKind::Integer).number;
}

std::vector<std::uint8_t> HiveFileRegistry::ReadBinary(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  return FindValue(key, name, RegistryKind::Binary).bytes;
}

std::vector<std::string> HiveFileRegistry::ReadMultiString(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  return FindValue(key, name, RegistryKind::MultiString).strings;
}

// Merges the values into one key and saves once, so other processes see all of them or none. The
// work is done on a copy, since a failed save must leave hive_ unchanged. An empty list still
// creates the key and writes the file.
void HiveFileRegistry::Write(const std::string& key, std::vector<Value> values) {
  std::lock_guard g(mu_);
  FileLock lock(path_, true);
  RefreshLocked();
  Hive next = hive_;
  const std::string norm = Normalize(key);
  Key& k = next[Lower(norm)];
  if (k.path.empty()) k.path = norm;
  for (auto& value : values) {
    auto it = std::find_if(k.values.begin(), k.values.end(),
                           [&](const Value& v) { return SameName(v.name, value.name); });
    if (it != k.values.end()) {
      // The stored spelling and position stay, while the data and even the kind are replaced. The
      // search also covers values appended earlier in this loop, so of two with the same name the
      // last wins.
      value.name = it->name;
      *it = std::move(value);
    } else {
      k.values.push_back(std::move(value));
    }
  }
  SaveLocked(next);
}

// Prepares copies for Write, which does the locking. Without the filter, {"a", "", "b"} would be
// read back as {"a"}; with it, a and b are stored.
void HiveFileRegistry::WriteValues(const std::string& key, const std::vector<RegistryValue>& values) {
  std::vector<Value> copy;
  for (const auto& v : values) {
    Value c = v;
    if (c.kind == RegistryKind::MultiString) {  // an empty string would end the list
      c.strings.clear();
      for (const auto& s : v.strings)
        if (!s.empty()) c.strings.push_back(s);
    }
    copy.push_back(std::move(c));
  }
  Write(key, std::move(copy));
}

// Every single-value write rewrites the whole file; values that belong together can go to
// WriteValues in one call.
void HiveFileRegistry::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  WriteValues(key, {RegistryValue::String(name, value)});
}

void HiveFileRegistry::WriteInteger(const std::string& key, const std::string& name, std::int32_t value) {
  WriteValues(key, {RegistryValue::Integer(name, value)});
}

void HiveFileRegistry::WriteBinary(const std::string& key, const std::string& name,
                                   const std::vector<std::uint8_t>& value) {
  WriteValues(key, {RegistryValue::Binary(name, value)});
}

void HiveFileRegistry::WriteMultiString(const std::string& key, const std::string& name,
                                        const std::vector<std::string>& value) {
  RegistryValue v{name, RegistryKind::MultiString};
  v.strings = value;
  WriteValues(key, {std::move(v)});
}

// Returns false without writing the hive when the key or value is missing. A key that loses its
// last value stays, as an empty section.
bool HiveFileRegistry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  FileLock lock(path_, true);
  RefreshLocked();
  Hive next = hive_;
  const auto it = next.find(Lower(Normalize(key)));
  if (it == next.end()) return false;
  auto& values = it->second.values;
  const auto v = std::find_if(values.begin(), values.end(), [&](const Value& x) { return SameName(x.name, name); });
  if (v == values.end()) return false;
  values.erase(v);
  SaveLocked(next);
  return true;
}

// Lists direct children only. A parent without a line of its own is found through its descendants:
// Software\Maker\Product alone makes Maker a child of Software.
std::vector<std::string> HiveFileRegistry::SubKeyNames(const std::string& key) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  RefreshLocked();
  const std::string norm = Normalize(key);
  const std::string prefix = norm.empty() ? "" : Lower(norm) + "\\";
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [lower, k] : hive_) {
    if (lower.compare(0, prefix.size(), prefix) != 0 || lower.size() == prefix.size()) continue;
    if (prefix.empty() && lower.empty()) continue;
    // The offset is measured on the lower-case path but applied to the original, so Lower must
    // keep the length of the text.
    const std::string rest = k.path.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    // Entries of one child need not be neighbours: a, a-b and a\x sort in this order, so a comes
    // up twice with a-b in between.
    if (seen.insert(Lower(child)).second) out.push_back(child);
  }
  return out;
}

// Names come in stored order, the default value as an empty string; a missing key gives an empty
// list, as does a key without values.
std::vector<std::string> HiveFileRegistry::ValueNames(const std::string& key) {
  std::lock_guard g(mu_);
  FileLock lock(path_, false);
  RefreshLocked();
  std::vector<std::string> out;
  const auto it = hive_.find(Lower(Normalize(key)));
  if (it != hive_.end())
    for (const auto& v : it->second.values) out.push_back(v.name);
  return out;
}

}  // namespace orl
