#pragma once

// The big-chart pages: "/bigimage" (recent test detail), "/bigdaimage" (daily availability),
// "/bigconimage" (test continuity) and "/bigpieimage" (availability percentages). Each renders the
// large chart of the test whose GUID is the parameter selecteditem over the last RawPeriod days and
// answers a minimal page showing the image (content type "text/HTML"); when no test has that GUID
// nothing is rendered and the response stays empty. Run on the request's thread.
#include <string>

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

void BigDetailImage(PageContext& context, WebRequest& request, WebResponse& response);
void BigDailyAvailabilityImage(PageContext& context, WebRequest& request, WebResponse& response);
void BigContinuityImage(PageContext& context, WebRequest& request, WebResponse& response);
void BigPieImage(PageContext& context, WebRequest& request, WebResponse& response);

// Renders the chart of kind (1..4) for the first test of the context whose GUID is guid into the
// context's chart place (MakeChartImage) and returns the image's path; empty when no test has that
// GUID or kind is not 1..4. Any request thread.
std::string TestChartImage(PageContext& context, int kind, const std::string& guid, double start, double end,
                           bool large, bool monitoringOn, const std::string& sessionId);

}  // namespace orl
