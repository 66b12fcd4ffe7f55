#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orl {

// The tests whose actions a maintenance window holds back, in memory (a restart forgets them: a test
// then notifies only of changes after the restart). A test runs on one worker at a time, so calls for
// one GUID never overlap; every member may be called from any thread.
class MaintenanceHold {
 public:
  // Where the hold of one test began.
  struct Record {
    int firstRun = 0;      // TOTAL_TESTS of the first run inside the window
    int statusBefore = 0;  // STATUS before that run
  };

  // Notes that run number run of the test lies inside a window; the first such run begins the hold
  // (later calls keep the first record).
  void Hold(const std::string& guid, int run, int statusBefore);
  // Ends the hold of the test and returns where it began; nothing when it was not held.
  std::optional<Record> Release(const std::string& guid);
  bool Held(const std::string& guid) const;

  // The first held run whose moments the actions are to catch up with on the first run after the
  // window (run number totalTests, TESTS_SINCE_CHANGE testsSinceChange, STATUS statusNow), or 0 for
  // none. A run of equal results that began before the window has not changed: what came due during
  // it is caught up. One that began inside is caught up only when the test ends the window failing
  // where it began it passing, or the other way round; a test that failed and recovered inside (or
  // the reverse) raises nothing. Pure.
  static int CatchUpFrom(const Record& hold, int totalTests, int testsSinceChange, int statusNow);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Record> held_;
};

}  // namespace orl
