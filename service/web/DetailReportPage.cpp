/*
 * Reports one test's stored events and measured values over a chosen period, as an HTML page or as
 * a CSV download. DetailReport finds the test, turns the period parameter into a time window and
 * hands the same window to either output. The CSV path appends each visited row to one string,
 * oldest first and without a limit. The page path builds two tables, newest first and capped, and
 * links to the CSV of the same period. The functions here keep no state between requests.
 */
#include "service/web/DetailReportPage.h"

#include <cmath>
#include <string>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/VTConstants.h"
#include "service/charts/ChartQueries.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/web/CsvText.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/ReportPeriod.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// The name of a state, or its number when it has none.
std::string StateText(int state) {
  // An empty name means the state is unknown to StateName; the number keeps the cell from being
  // blank.
  std::string name = StateName(state);
  return name.empty() ? std::to_string(state) : name;
}

}  // namespace

std::string DetailReportCsv(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  // One text built once; each row is appended as it is read, so no table is held as records too.
  std::string csv = "Record,Time,State,Previous State,Value,Detail\r\n";
  // The row limit 0 means no limit here, unlike the capped page tables.
  VisitTestEvents(engine, guid, window, RowOrder::kOldestFirst, 0, [&csv](const TestEventRow& e) {
    csv += "event,";
    csv += CsvTextCell(FormatDateTime(e.time));
    csv += ',';
    csv += CsvTextCell(StateText(e.status));
    csv += ',';
    csv += CsvTextCell(StateText(e.previousStatus));
    // The two commas close Previous State and leave Value empty, so the error text lands in the
    // sixth column, Detail.
    csv += ",,";
    csv += CsvTextCell(PlainErrorText(e.detail));
    csv += "\r\n";
  });
  VisitTestValues(engine, guid, window, RowOrder::kOldestFirst, 0, [&csv](const ChartPoint& p) {
    csv += "value,";
    csv += CsvTextCell(FormatDateTime(p.x));
    // Three commas end Time and skip State and Previous State. A measured 12.5 then gives "12.5,"
    // with an empty Detail, while a failed run gives ",failed run" with an empty Value; both rows
    // have six fields like the header.
    csv += ",,,";
    // A failed run has no measured value.
    csv += std::isnan(p.y) ? std::string(",failed run") : CsvNumberCell(p.y) + ",";
    csv += "\r\n";
  });
  return csv;
}

namespace {

void SendCsv(TDBServer& engine, const std::string& guid, const ChartWindow& window, WebResponse& response) {
  response.SetContentType("text/csv; charset=utf-8");
  // "attachment" makes the browser save the text under this name instead of showing it.
  response.AddHeader("Content-Disposition", "attachment; filename=\"detailreport.csv\"");
  response.SetContentText(DetailReportCsv(engine, guid, window));
}

// "Showing the newest N …" when the table held more rows than the page shows.
Html LimitNote(std::size_t visited, HtmlLiteral what) {
  // The tables ask for one row more than they show, so a count above kReportPageRows proves that
  // rows were left out. Exactly 1000 rows give no note; the 1001st triggers it.
  if (visited <= kReportPageRows) return Html();
  return "<p class=\"note\">Showing the newest " + Html::Number(static_cast<long long>(kReportPageRows)) + " " +
         what + " of this period; the CSV download holds all of them.</p>";
}

Html EventTable(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  Html rows;
  // The extra row is requested just to detect an overflow. Without the + 1 the count could not
  // exceed the cap and LimitNote would stay silent.
  const std::size_t visited = VisitTestEvents(engine, guid, window, RowOrder::kNewestFirst, kReportPageRows + 1,
                                              [&rows, n = std::size_t{0}](const TestEventRow& e) mutable {
                                                // The counter lives in the lambda, which is why it
                                                // is mutable. The row beyond the cap is counted by
                                                // the visit but not drawn.
                                                if (++n > kReportPageRows) return;
                                                rows += "<tr><td>" + Html::Escape(FormatDateTime(e.time)) +
                                                        "</td><td>" + Html::Escape(StateText(e.status)) +
                                                        "</td><td>" + Html::Escape(StateText(e.previousStatus)) +
                                                        "</td><td>" + Html::Escape(PlainErrorText(e.detail)) +
                                                        "</td></tr>";
                                              });
  // Zero visited rows replace the whole table, header included, with a sentence.
  if (visited == 0) return Html("<p>No events in this period.</p>");
  return LimitNote(visited, "events") +
         "<table class=\"report\" id=\"events\"><tr><th>Time</th><th>State</th><th>Previous state</th>"
         "<th>Detail</th></tr>" +
         rows + "</table>";
}

Html ValueTable(TDBServer& engine, const std::string& guid, const ChartWindow& window) {
  Html rows;
  // Same scheme as EventTable: one row beyond the cap is fetched, counted and not shown.
  const std::size_t visited = VisitTestValues(engine, guid, window, RowOrder::kNewestFirst, kReportPageRows + 1,
                                              [&rows, n = std::size_t{0}](const ChartPoint& p) mutable {
                                                if (++n > kReportPageRows) return;
                                                rows += "<tr><td>" + Html::Escape(FormatDateTime(p.x)) +
                                                        "</td><td>" +
                                                        Html::Escape(std::isnan(p.y) ? std::string("failed run")
                                                                                     : CsvNumberCell(p.y)) +
                                                        "</td></tr>";
                                              });
  if (visited == 0) return Html("<p>No measured values in this period.</p>");
  return LimitNote(visited, "values") +
         "<table class=\"report\" id=\"values\"><tr><th>Time</th><th>Value</th></tr>" + rows + "</table>";
}

}  // namespace

void DetailReport(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("selecteditem");
  const auto found = context.Tests().FindAll(guid);
  if (found.empty()) {
    SendUnknownTestPage(response);
    return;
  }
  const TestFields test = found.front()->Get();
  // A folder is also found by its GUID but is no test to report on, so it gets the same answer as
  // an unknown GUID.
  if (test.COMM_TYPE == kFolderKind) {
    SendUnknownTestPage(response);
    return;
  }
  const TSettings settings = context.Settings();
  // The time is read once, so the window, the printed span and both tables end at the same moment.
  const double now = context.GetClock().Now();
  const ReportPeriod period = ParseReportPeriod(request.Param("period"));
  const double start = ReportPeriodStart(period, now, settings.RawPeriod);
  const ChartWindow window = ChartQueryWindow(start, now);
  TDBServer& engine = context.Database();
  // This branch comes after the lookup, so an unknown GUID gets the 404 page in the CSV format
  // too, and after the window is built, so both formats cover the same period.
  if (request.Param("format") == "csv") {
    SendCsv(engine, test.GUID, window, response);
    return;
  }

  Html csvLink = "detailreport?selecteditem=" + UrlQueryHtml(test.GUID);
  // The default period is left out of the link, because a request without the parameter is read as
  // the default. The separators are written as &amp; since the text goes into an href attribute.
  if (period != ReportPeriod::kDefault) csvLink += "&amp;period=" + Html::FromTemplate(ReportPeriodValue(period));
  csvLink += "&amp;format=csv";
  // For the whole history there is no useful start date to print, so a fixed sentence takes its
  // place.
  const Html span = period == ReportPeriod::kAll
                        ? Html("All stored rows.")
                        : "From " + Html::Escape(FormatDateTime(start)) + " to " + Html::Escape(FormatDateTime(now)) + ".";
  const Html name = Html::Escape(test.NAME);
  // Both tables are read while this expression is evaluated. A DatabaseError therefore leaves the
  // function before the page's content type or text is set.
  const Html page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Detail Report - " + name +
      "</title><link rel=\"icon\" type=\"image/x-icon\" href=\"favicon.ico\">"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"library/default.css\"></head><body>"
      "<div class=\"titlebar\"><a href=\"main\">Orbeline</a> &rsaquo; Detail Report</div>"
      "<div class=\"helppage\"><h1>" + name + "</h1><p>" + Html::Escape(TestKindName(test.COMM_TYPE)) +
      " test. " + span + "</p>" + ReportPeriodChooser("detailreport", test.GUID, period, settings.RawPeriod) +
      "<p><a id=\"csv\" href=\"" + csvLink + "\">Download all rows of this period as CSV</a></p>"
      "<h2>Events</h2>" + EventTable(engine, test.GUID, window) +
      "<h2>Measured values</h2>" + ValueTable(engine, test.GUID, window) +
      "<p><a href=\"main?selecteditem=" + UrlQueryHtml(test.GUID) + "\">Back to the test</a></p></div></body></html>";
  response.SetContentType(kPageContentType);
  response.SetContentText(page.Str());
}

}  // namespace orl
