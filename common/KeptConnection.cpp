#include "common/KeptConnection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/DatabaseError.h"
#include "common/SqlStatement.h"
#include "common/TDBServer.h"

namespace orl {
namespace {

// A file URI for ATTACH: the characters a URI treats specially are escaped.
std::string FileUri(const std::string& file) {
  std::string encoded = "file:";
  for (const char c : file) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      encoded += buf;
    } else {
      encoded += c;
    }
  }
  return encoded + "?mode=rw";
}

}  // namespace

const char* KeptConnection::SynchronousFor(const std::string& table) {
  return table == "TEST_DATA" || table == "TEST_EVENT" ? "NORMAL" : "FULL";
}

bool KeptConnection::SetSynchronous(const std::string& table, const char* level) {
  if (sqlite3_db_filename(db_, ("ff_" + table).c_str()) == nullptr) return true;  // not attached: nothing to set
  if (sqlite3_get_autocommit(db_) == 0) return false;
  const std::string pragma = "PRAGMA \"ff_" + table + "\".synchronous = " + level;
  return sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

KeptConnection::FileIdentity KeptConnection::Identify(const std::string& path) {
  FileIdentity id;
  id.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.present = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

KeptConnection::KeptConnection(const TDBServer& engine, std::uint64_t generation) : generation_(generation) {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    throw DatabaseError(message);
  }
  cache_ = std::make_shared<StatementCache>(db_);
  try {
    sqlite3_busy_timeout(db_, TDBServer::kRequestTimeoutMs);
    for (const auto& table : TDBServer::TableNames()) {
      // The identity is taken before attaching: a file swapped in between reads as changed at the
      // next check, which only costs a reopen.
      files_.push_back(Identify(engine.TableFile(table)));
      if (!files_.back().present) continue;
      {
        SqlStatement attach(db_, "ATTACH DATABASE :FILE AS :NAME");
        attach.Bind("FILE", FileUri(files_.back().path)).Bind("NAME", "ff_" + table);
        attach.Execute();
      }
      // The names are this program's own table names, never outside input.
      // A kept connection lives as long as the service: its page cache per file is bounded (64 KiB)
      // so that the pool's memory stays small and flat. A larger one barely helps: another
      // connection's write empties it anyway, and big reads (charts) come from the system's file cache.
      const std::string pragmas = "PRAGMA \"ff_" + table + "\".synchronous = " + SynchronousFor(table) +
                                  "; PRAGMA \"ff_" + table + "\".cache_size = -64";
      if (sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_));
    }
  } catch (...) {
    cache_->Detach();
    sqlite3_close_v2(db_);
    throw;
  }
}

KeptConnection::~KeptConnection() {
  cache_->Detach();
  // A statement still held elsewhere keeps the connection as a zombie until it is finalized.
  sqlite3_close_v2(db_);
}

bool KeptConnection::FilesUnchanged() const {
  for (const auto& was : files_) {
    const FileIdentity now = Identify(was.path);
    if (now.present != was.present || now.device != was.device || now.inode != was.inode) return false;
  }
  return true;
}

}  // namespace orl
