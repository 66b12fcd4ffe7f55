#pragma once

// The big-chart pages: "/bigimage" (recent test detail), "/bigdaimage" (daily availability),
// "/bigconimage" (test continuity) and "/bigpieimage" (availability percentages). Each renders the
// large chart of the test whose GUID is the parameter selecteditem over the last RawPeriod days and
// answers a minimal page showing the image (content type "text/HTML"); when no test has that GUID
// nothing is rendered and the response stays empty. Run on the request's thread.
namespace orl {

class TVTKernel;
class WebRequest;
class WebResponse;

void BigDetailImage(TVTKernel& kernel, WebRequest& request, WebResponse& response);
void BigDailyAvailabilityImage(TVTKernel& kernel, WebRequest& request, WebResponse& response);
void BigContinuityImage(TVTKernel& kernel, WebRequest& request, WebResponse& response);
void BigPieImage(TVTKernel& kernel, WebRequest& request, WebResponse& response);

}  // namespace orl
