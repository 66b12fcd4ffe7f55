#pragma once

#include <string>

// The machine-readable status feed ("/getserverstatus") that the tray client polls: one line per
// test, "GUID,code", answered without credentials. Any request thread.
namespace orl {

class TestList;
class TVTKernel;
class WebRequest;
class WebResponse;

// The feed's body: "not monitoring" + CR LF when monitoring is off; otherwise a line per test (folders
// left out) in list order, GUID + "," + the state (GetConnectionStatus, or -1 for a switched-off
// test), each ended by CR LF; "no items" + CR LF when there is no test. The list is walked on a
// snapshot, each record is read under its own lock only for the moment of copying, and the lines
// are formatted after every lock is released, so no worker waits for the feed.
std::string BuildStatusFeed(const TestList& tests, bool monitoringOn);

// Answers the request with the feed (content type "text/HTML"), assigned under the session lock.
void SendStatusFeed(TVTKernel& kernel, WebRequest& request, WebResponse& response);

}  // namespace orl
