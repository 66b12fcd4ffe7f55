#pragma once

// The big-chart pages: "/bigimage" (recent test detail), "/bigdaimage" (daily availability),
// "/bigconimage" (test continuity) and "/bigpieimage" (availability percentages); the test menu's
// report entries lead to them too. Each renders the large chart of the test whose GUID is the
// parameter selecteditem over the period the parameter "period" chooses (ReportPeriod; the last
// RawPeriod days without it) and answers a page titled with the test's name and the chart's, a
// period chooser and the image at its size (content type "text/HTML"). When no test has that GUID
// nothing is rendered and no session begun: status 404 with a link back to the test list. Run on the
// request's thread.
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
