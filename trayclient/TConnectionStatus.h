#pragma once

#include <QString>

namespace orl::client {

// One test seen in the status feed.
struct TConnectionStatus {
  QString GUID;            // the test's identity from the feed line
  int Status = -1;         // the code of the latest feed: -1 switched off, 0 pass, 1 pending, 2 failure
  int PreviousStatus = -1; // the code of the feed before it
  bool PollMark = false;   // the client's poll mark when this entry was last updated
};

}  // namespace orl::client
