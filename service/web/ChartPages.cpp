#include "service/web/ChartPages.h"

#include <mutex>

#include "common/Clock.h"
#include "service/charts/ChartImage.h"
#include "service/http/HttpSession.h"
#include "service/engine/TestList.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

void BigChartPage(ChartKind kind, PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  if (context.Tests().FindAll(guid).empty()) return;  // no page, and no session begun for it
  const TSettings settings = context.Settings();
  const double now = context.GetClock().Now();
  HttpSession& session = request.Session();
  const std::string path = TestChartImage(context, static_cast<int>(kind), guid,
                                          now - settings.RawPeriod, now, true, settings.ServiceStatus, session.Id());
  if (path.empty()) return;
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText(
      (HtmlLiteral("<html><body><img src=\"") + Html::Escape(path) + HtmlLiteral("\"></body></html>")).Str());
}

}  // namespace

std::string TestChartImage(PageContext& context, int kind, const std::string& guid, double start, double end,
                           bool large, bool monitoringOn, const std::string& sessionId) {
  const auto found = context.Tests().FindAll(guid);
  if (found.empty()) return {};
  return MakeChartImage(kind, found.front().get(), start, end, large, monitoringOn, sessionId, context.Charts());
}

void BigDetailImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kRecentDetail, context, request, response);
}
void BigDailyAvailabilityImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kDailyAvailability, context, request, response);
}
void BigContinuityImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kContinuity, context, request, response);
}
void BigPieImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kAvailabilityPie, context, request, response);
}

}  // namespace orl
