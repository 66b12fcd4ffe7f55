#include "controller/TablePacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orl {
namespace {

// Owns a connection; closes it at scope end.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

// A failed step: the message for the caller.
struct PackFailure {
  std::string message;
};

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string InUse(const std::string& name) {
  return name + " is in use by another program or connection; stop the service before compacting.";
}

bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Runs a statement and returns the first column of its first row ("" when there is none). Throws
// PackFailure with context + the engine's text; a busy file becomes the in-use message.
std::string QueryText(sqlite3* db, const char* sql, const std::string& name, const char* context) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::string value;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      value = text ? text : "";
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
    }
  }
  const std::string error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE && rc != SQLITE_OK) {
    if (IsBusy(rc)) throw PackFailure{InUse(name)};
    throw PackFailure{name + ": " + context + ": " + error};
  }
  return value;
}

std::int64_t QueryInt(sqlite3* db, const char* sql, const std::string& name) {
  return std::strtoll(QueryText(db, sql, name, "cannot read the file's size").c_str(), nullptr, 10);
}

void Open(Connection& c, const std::string& file, int busyMs) {
  if (sqlite3_open_v2(file.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    throw PackFailure{BaseName(file) + ": " + (c.db ? sqlite3_errmsg(c.db) : "out of memory")};
  sqlite3_busy_timeout(c.db, busyMs);
}

// fsync of a file or folder; false (errno set) on failure.
bool SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

void RemoveCopy(const std::string& path) {
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) ::unlink((path + tail).c_str());
}

// Removes copies that a killed pack of this table left behind (".NAME.pack-XXXXXX").
void RemoveStaleCopies(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".pack-";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) == 0 && entry.find('-', prefix.size()) == std::string::npos)
      RemoveCopy(folder + entry);
  }
  ::closedir(dir);
}

struct ProgressState {
  const TablePacker::Progress* progress = nullptr;
  std::string copy;
  std::int64_t expectedBytes = 0;
  int last = 0;
  bool cancelled = false;
};

// Progress handler of the copy: the share of the expected size that the copy has reached so far.
int OnProgress(void* arg) {
  auto* s = static_cast<ProgressState*>(arg);
  struct stat st {};
  if (s->expectedBytes <= 0 || ::stat(s->copy.c_str(), &st) != 0) return 0;
  const int percent = static_cast<int>(std::min<std::int64_t>(99, st.st_size * 100 / s->expectedBytes));
  if (percent <= s->last) return 0;
  s->last = percent;
  if (*s->progress && !(*s->progress)(percent)) {
    s->cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

TablePacker::TablePacker() = default;

TablePacker::TablePacker(Options options) : options_(std::move(options)) {}

int TablePacker::OtherProcessUsing(const std::string& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return 0;
  const int self = static_cast<int>(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (!found) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdFolder = std::string("/proc/") + p->d_name + "/fd/";
    DIR* fds = ::opendir(fdFolder.c_str());
    if (!fds) continue;  // gone, or another user's process
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fdFolder + f->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        found = static_cast<int>(pid);
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

std::string TablePacker::Pack(const std::string& file, const Progress& progress) const {
  const std::string name = BaseName(file);
  const std::string folder = FolderOf(file);
  std::string copy;
  bool leftWal = false;
  Connection original;
  try {
    if (::access(file.c_str(), F_OK) != 0) throw PackFailure{name + " does not exist."};
    if (const int pid = OtherProcessUsing(file))
      throw PackFailure{name + " is in use by another program (process " + std::to_string(pid) +
                        "); stop the service before compacting."};
    Open(original, file, options_.lockWaitMs);
    sqlite3* db = original.db;

    // Take the file for ourselves. Leaving write-ahead logging folds the log into the file and needs
    // every other connection gone; the exclusive lock then keeps newcomers out until we close.
    QueryText(db, "PRAGMA locking_mode=EXCLUSIVE", name, "cannot lock the file");
    if (QueryText(db, "PRAGMA journal_mode", name, "cannot read the journal mode") == "wal") {
      if (QueryText(db, "PRAGMA journal_mode=DELETE", name, "cannot check point the log") != "delete")
        throw PackFailure{InUse(name)};
      leftWal = true;
    }
    QueryText(db, "BEGIN EXCLUSIVE", name, "cannot lock the file");
    QueryText(db, "COMMIT", name, "cannot lock the file");
    RemoveStaleCopies(folder, name);

    ProgressState state;
    state.progress = &progress;
    state.expectedBytes = QueryInt(db, "PRAGMA page_size", name) *
                          (QueryInt(db, "PRAGMA page_count", name) - QueryInt(db, "PRAGMA freelist_count", name));
    std::string pattern = folder + "." + name + ".pack-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw PackFailure{name + ": cannot create the new file: " + std::strerror(errno)};
    copy = pattern;
    // The packed file keeps the original's owner and access rights, so the service can still open it.
    struct stat originalStat {};
    const bool keptRights = ::stat(file.c_str(), &originalStat) == 0 &&
                            ::fchmod(fd, originalStat.st_mode & 07777) == 0 &&
                            ::fchown(fd, originalStat.st_uid, originalStat.st_gid) == 0;
    const int rightsError = errno;
    ::close(fd);
    if (!keptRights)
      throw PackFailure{name + ": cannot give the new file the owner and rights of the original: " +
                        std::strerror(rightsError)};
    state.copy = copy;
    if (progress && !progress(0)) throw PackFailure{"The pack of " + name + " was cancelled."};

    // The copy's page cache follows this connection's: a small cache makes the copy reach its file as
    // it grows, which is what the percentage measures.
    QueryText(db, "PRAGMA cache_size=-1024", name, "cannot set the cache size");
    sqlite3_progress_handler(db, 10000, &OnProgress, &state);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, copy.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (state.cancelled) throw PackFailure{"The pack of " + name + " was cancelled."};
    if (rc != SQLITE_DONE) throw PackFailure{name + ": cannot write the new file: " + error};

    {
      // Check the copy and give it the original's journal mode before it replaces the original.
      Connection check;
      Open(check, copy, options_.lockWaitMs);
      if (leftWal && QueryText(check.db, "PRAGMA journal_mode=WAL", name, "cannot set up the new file") != "wal")
        throw PackFailure{name + ": cannot set up the new file"};
      const std::string verdict = QueryText(check.db, "PRAGMA quick_check", name, "cannot check the new file");
      if (verdict != "ok") throw PackFailure{name + ": the new file failed its check: " + verdict};
      if (sqlite3_close(check.db) != SQLITE_OK) throw PackFailure{name + ": cannot close the new file"};
      check.db = nullptr;
    }
    if (!SyncPath(copy, false)) throw PackFailure{name + ": cannot flush the new file: " + std::strerror(errno)};
    // No log of the original may stay beside the packed file: SQLite would read it as the new file's
    // log. Leaving write-ahead logging removed it already; a stray one is cleared here, under the lock.
    for (const char* tail : {"-wal", "-shm", "-journal"}) {
      if (::unlink((file + tail).c_str()) != 0 && errno != ENOENT)
        throw PackFailure{name + ": cannot remove " + name + tail + ": " + std::strerror(errno)};
    }
    // A program that opened the file while it was copied would keep working on the replaced file.
    if (const int pid = OtherProcessUsing(file))
      throw PackFailure{name + " was opened by another program (process " + std::to_string(pid) +
                        ") while it was packed; it is left as it was."};
    const int renameError = options_.rename ? options_.rename(copy, file)
                                            : (::rename(copy.c_str(), file.c_str()) == 0 ? 0 : errno);
    if (renameError != 0)
      throw PackFailure{name + ": cannot replace the file with the packed one: " + std::strerror(renameError)};
    copy.clear();  // it is the table file now
    leftWal = false;
    if (!SyncPath(folder, true)) throw PackFailure{name + ": cannot flush the folder: " + std::strerror(errno)};
    if (progress) progress(100);
    return {};
  } catch (const PackFailure& failure) {
    if (!copy.empty()) RemoveCopy(copy);
    // The original goes back to write-ahead logging as the service keeps it.
    if (leftWal && original.db) sqlite3_exec(original.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    return failure.message;
  }
}

}  // namespace orl
