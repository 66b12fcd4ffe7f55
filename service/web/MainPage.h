#pragma once

#include <string>

#include "service/core/TestFields.h"
#include "service/web/Html.h"

// The main status page ("/" and "/main"): the folders and tests with their state, sortable by four
// columns with one folder expanded, and the details pane of the selected test or folder.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// Builds the page from "Main.orl" on the request's thread. Reads the view state (topitem,
// selecteditem, sortby, closeup) from the request and the session and stores it in the session.
// A missing template is answered with the 404 page and leaves the session alone. Changes no record.
void MainPage(PageContext& context, WebRequest& request, WebResponse& response);

// The two charts of the details pane.
enum class MainChart {
  kRecentDetail,  // the measured values of the last day; opens "bigimage"
  kAvailability,  // availability percentages over RawPeriod days; opens "bigpieimage"
};

// The markup of one chart of a tested test for the details pane: a link that opens the big chart
// around the small chart image. The one place where the page asks for chart images.
Html TestChartMarkup(PageContext& context, WebRequest& request, const TestFields& test, MainChart chart);

}  // namespace orl
