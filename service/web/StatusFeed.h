#pragma once

#include <memory>
#include <string>

#include "service/web/KeptBytes.h"

// The machine-readable status feed ("/getserverstatus") that the tray client polls: one line per
// test, "GUID,code", answered without credentials. Any request thread.
namespace orl {

class TestList;
class PageContext;
class WebRequest;
class WebResponse;

// The feed's body: "not monitoring" + CR LF when monitoring is off; otherwise a line per test (folders
// left out) in list order, GUID + "," + the state (GetConnectionStatus, or -1 for a switched-off
// test), each ended by CR LF; "no items" + CR LF when there is no test. The list is walked on a
// snapshot and each line is formatted under its record's lock alone, so no worker waits for more
// than one record's worth of formatting.
std::string BuildStatusFeed(const TestList& tests, bool monitoringOn);

// Keeps the feed's bytes until something the feed shows changes (a record's GUID, folder-ness,
// ACTIVE or state, an action's condition or repeat count, the list itself: see ChangeCounter) or
// monitoring is switched, so a poll of an unchanged list costs no walk at all. Any thread.
class StatusFeedCache {
 public:
  // The current feed of that list; built again only when the change count moved.
  std::shared_ptr<const std::string> Get(const TestList& tests, bool monitoringOn);

 private:
  KeptBytes kept_;
};

// The kernel's feed as it is now, from the process's one StatusFeedCache: no walk of the list while
// nothing the feed shows has changed, and no lock but the cache's own and, when it builds, the
// list's and each record's. Any thread (the web server's waiting thread too).
std::shared_ptr<const std::string> CurrentStatusFeed(PageContext& context);

// Answers the request with the feed (content type "text/HTML", the bytes shared with the cache),
// assigned under the session lock when the request names a live session.
void SendStatusFeed(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
