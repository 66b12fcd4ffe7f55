#include "service/web/ChartPages.h"

#include <mutex>

#include "service/charts/ChartImage.h"
#include "service/http/HttpSession.h"
#include "service/engine/TVTKernel.h"
#include "service/web/HtmlText.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

void BigChartPage(ChartKind kind, TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  if (kernel.Tests().FindAll(guid).empty()) return;  // no page, and no session begun for it
  const TSettings settings = kernel.Settings();
  const double now = kernel.GetClock().Now();
  HttpSession& session = request.Session();
  const std::string path = MakeChartImage(static_cast<int>(kind), kernel, guid,
                                          now - settings.RawPeriod, now, true, settings.ServiceStatus, session.Id());
  if (path.empty()) return;
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPageContentType);
  response.SetContentText("<html><body><img src=\"" + HtmlText(path) + "\"></body></html>");
}

}  // namespace

void BigDetailImage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kRecentDetail, kernel, request, response);
}
void BigDailyAvailabilityImage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kDailyAvailability, kernel, request, response);
}
void BigContinuityImage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kContinuity, kernel, request, response);
}
void BigPieImage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  BigChartPage(ChartKind::kAvailabilityPie, kernel, request, response);
}

}  // namespace orl
