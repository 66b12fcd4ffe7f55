#pragma once

#include <functional>
#include <string>

namespace orl {

// Rewrites one table file without its free pages, safely: the table is copied into a new file in the
// same folder, the copy is checked and flushed to disk, and only then renamed over the original (and
// the folder flushed). A failure or a kill at any moment leaves the original file whole; a copy left
// behind by a killed pack is removed by the next pack of that table.
//
// The pack needs the file to itself: when another program (the service) or another connection has
// the file open, the pack fails with a message saying so and changes nothing. While it runs, it holds
// an exclusive lock on the file. The calling thread only; one object may pack many files in turn.
class TablePacker {
 public:
  // Called with the percentage done (0..100, rising); returning false cancels the pack.
  using Progress = std::function<bool(int percent)>;
  // Renames a file over another; 0 or an errno. Replaceable so tests can make the last step fail.
  using RenameFile = std::function<int(const std::string& from, const std::string& to)>;

  struct Options {
    int lockWaitMs = 2000;  // how long to wait for other connections to let go of the file
    RenameFile rename;      // empty: rename(2)
  };

  TablePacker();
  explicit TablePacker(Options options);

  // Packs the file. Returns an empty string on success (progress then ended with 100), else the
  // reason (the original file is untouched in content).
  std::string Pack(const std::string& file, const Progress& progress) const;

  // The process id of another process that has the file open, or 0 (processes this user cannot
  // inspect are not seen).
  static int OtherProcessUsing(const std::string& file);

 private:
  Options options_;
};

}  // namespace orl
