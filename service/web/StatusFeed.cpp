#include "service/web/StatusFeed.h"

#include <mutex>
#include <vector>

#include "service/engine/HttpSession.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/TestList.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {

std::string BuildStatusFeed(const TestList& tests, bool monitoringOn) {
  if (!monitoringOn) return "not monitoring\r\n";
  struct Line {
    std::string guid;
    int code;
  };
  std::vector<Line> lines;
  {
    const auto snapshot = tests.Snapshot();
    lines.reserve(snapshot.size());
    for (const auto& record : snapshot) {
      Line line;
      bool folder = false, active = false;
      record->Read([&](const TestFields& t) {
        line.guid = t.GUID;
        folder = t.IsFolder();
        active = t.ACTIVE;
      });
      if (folder) continue;
      line.code = active ? record->GetConnectionStatus() : -1;
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return "no items\r\n";
  std::string body;
  body.reserve(lines.size() * 44);
  for (const auto& line : lines) {
    body += line.guid;
    body += ',';
    body += std::to_string(line.code);
    body += "\r\n";
  }
  return body;
}

void SendStatusFeed(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  std::string body = BuildStatusFeed(kernel.Tests(), kernel.Settings().ServiceStatus);
  // The feed answers without creating a session: the poller brings no cookie, and a session per
  // poll would only fill the store. A browser's live session is used when it sends one.
  const auto session = request.ExistingSession();
  std::unique_lock<std::mutex> lock;
  if (session) lock = std::unique_lock(session->Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText(std::move(body));
}

}  // namespace orl
