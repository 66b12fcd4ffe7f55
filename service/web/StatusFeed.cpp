#include "service/web/StatusFeed.h"

#include <charconv>
#include <mutex>

#include "service/core/ChangeCounter.h"
#include "service/http/HttpSession.h"
#include "service/engine/TestList.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {

std::string BuildStatusFeed(const TestList& tests, bool monitoringOn) {
  if (!monitoringOn) return "not monitoring\r\n";
  std::string body;
  const auto snapshot = tests.Snapshot();
  body.reserve(snapshot.size() * 44);
  for (const auto& record : snapshot) {
    record->ReadWithState([&](const TestFields& t, int state) {
      if (t.IsFolder()) return;
      body += t.GUID;
      body += ',';
      char code[12];
      const auto end = std::to_chars(code, code + sizeof code, t.ACTIVE ? state : -1).ptr;
      body.append(code, end);
      body += "\r\n";
    });
  }
  if (body.empty()) return "no items\r\n";
  return body;
}

std::shared_ptr<const std::string> StatusFeedCache::Get(const TestList& tests, bool monitoringOn) {
  // The count is read before the walk: a change landing during the walk moves it past what is
  // stored with these bytes, so the next poll builds again. The feed holds no time: no age rule.
  return kept_.Get(&tests, ChangeCounter::Current(), monitoringOn, 0, KeptBytes::Rules{},
                   [&] { return BuildStatusFeed(tests, monitoringOn); });
}

std::shared_ptr<const std::string> CurrentStatusFeed(PageContext& context) {
  static StatusFeedCache cache;
  return cache.Get(context.Tests(), context.MonitoringOn());
}

void SendStatusFeed(PageContext& context, WebRequest& request, WebResponse& response) {
  auto body = CurrentStatusFeed(context);
  // The feed answers without creating a session: the poller brings no cookie, and a session per
  // poll would only fill the store. A browser's live session is used when it sends one.
  const auto session = request.ExistingSession();
  std::unique_lock<std::mutex> lock;
  if (session) lock = std::unique_lock(session->Lock());
  response.SetContentType(kPageContentType);
  response.SetSharedContent(std::move(body));
}

}  // namespace orl
