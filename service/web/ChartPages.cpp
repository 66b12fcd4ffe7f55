/*
 * Renders a test's large chart to an image and answers a small HTML page that shows it. The four
 * public page handlers differ just in the chart kind and route they give to BigChartPage, which
 * finds the test, works out the period, has TestChartImage make the picture and then writes the
 * page around its path. An unknown GUID ends the request before the session is touched.
 */
#include "service/web/ChartPages.h"

#include <mutex>

#include "common/Clock.h"
#include "service/charts/ChartImage.h"
#include "service/core/TServerConnection.h"
#include "service/http/HttpSession.h"
#include "service/engine/TestList.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/ReportPeriod.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// Where a chart of the period starts: "all" reaches back to the start of monitoring (the
// availability charts begin there anyway); a test never monitored keeps the usual span.
double ChartPeriodStart(ReportPeriod period, double now, int rawPeriod, const TestFields& test) {
  // Zero or less means monitoring never began. With a RawPeriod of 30, "all" then shows the last
  // 30 days.
  if (period == ReportPeriod::kAll && test.MONITORING_STARTED <= 0)
    return ReportPeriodStart(ReportPeriod::kDefault, now, rawPeriod);
  return ReportPeriodStart(period, now, rawPeriod);
}

// The route goes to the period chooser and has to be this page's own address, so that another
// period leads back to the same chart.
void BigChartPage(ChartKind kind, HtmlLiteral route, PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  const auto found = context.Tests().FindAll(guid);
  if (found.empty()) {  // no session begun for it
    SendUnknownTestPage(response);
    return;
  }
  const TestFields test = found.front()->Get();
  const TSettings settings = context.Settings();
  // One clock reading serves as the chart's end and as the base of its start, so the span has
  // exactly the chosen length.
  const double now = context.GetClock().Now();
  const ReportPeriod period = ParseReportPeriod(request.Param("period"));
  HttpSession& session = request.Session();
  const std::string path =
      TestChartImage(context, static_cast<int>(kind), guid, ChartPeriodStart(period, now, settings.RawPeriod, test),
                     now, true, settings.ServiceStatus, session.Id());
  // TestChartImage looks the GUID up again, so the path can be empty if the test was deleted since
  // the check above.
  if (path.empty()) {
    SendUnknownTestPage(response);
    return;
  }
  // Asks for the large size, matching the large flag given to the rendering, so that the width and
  // height written below fit the image.
  const ChartSize size = ChartImageSize(kind, true);
  const Html title = Html::Escape(test.NAME) + " - " + Html::Escape(ChartTitle(kind));
  const Html page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" + title +
      "</title><link rel=\"icon\" type=\"image/x-icon\" href=\"favicon.ico\">"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"library/default.css\"></head>"
      "<body class=\"bigchart\"><h1>" + title + "</h1>" +
      ReportPeriodChooser(route, guid, period, settings.RawPeriod) + "<img src=\"" + Html::Escape(path) +
      "\" width=\"" + Html::Number(size.width) + "\" height=\"" + Html::Number(size.height) + "\" alt=\"" +
      Html::Escape(ChartTitle(kind)) + "\"></body></html>";
  // Taken after the rendering, so the session is locked just while the answer is written and not
  // while the chart is drawn.
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText(page.Str());
}

}  // namespace

std::string TestChartImage(PageContext& context, int kind, const std::string& guid, double start, double end,
                           bool large, bool monitoringOn, const std::string& sessionId) {
  const auto found = context.Tests().FindAll(guid);
  if (found.empty()) return {};
  // The chart code gets a bare pointer; found holds the record for the length of the call, so it
  // stays valid even if the test leaves the list.
  return MakeChartImage(kind, found.front().get(), start, end, large, monitoringOn, sessionId, context.Charts());
}

// In these four handlers the kind and the route belong together: a wrong route would make the
// period chooser switch to another chart.
void BigDetailImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kRecentDetail, "bigimage", context, request, response);
}
void BigDailyAvailabilityImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kDailyAvailability, "bigdaimage", context, request, response);
}
void BigContinuityImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kContinuity, "bigconimage", context, request, response);
}
void BigPieImage(PageContext& context, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kAvailabilityPie, "bigpieimage", context, request, response);
}

}  // namespace orl
