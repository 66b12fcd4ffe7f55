#pragma once

#include <cstddef>
#include <string>

#include "service/charts/ChartSeries.h"

// "/detailreport": the status events (TEST_EVENT) and measured values (TEST_DATA) of the test whose
// GUID is the parameter selecteditem, over the period the parameter "period" chooses (ReportPeriod;
// the last RawPeriod days without it).
//   - As a page (content type "text/HTML"): newest rows first, at most kReportPageRows of each
//     table, with a note when more were left out, a period chooser and the download link.
//   - With "format=csv": every row of the period (events, then values, each oldest first) as
//     "text/csv; charset=utf-8", an attachment named "detailreport.csv"; columns Record, Time, State,
//     Previous State, Value, Detail (CsvText cells: quoted as needed, texts safe from formula
//     evaluation).
// No test of that GUID (or a folder's GUID): status 404 with a link back to the test list. A table
// that cannot be read is an error (the dispatcher answers 500). No session is begun. Runs on the
// request's thread.
namespace orl {

class PageContext;
class TDBServer;
class WebRequest;
class WebResponse;

// Rows of each table a report page shows at most.
inline constexpr std::size_t kReportPageRows = 1000;

void DetailReport(PageContext& context, WebRequest& request, WebResponse& response);

// The CSV text of every row of the test in the window, as "format=csv" sends it: built in one string
// while the rows are read, one at a time. Throws DatabaseError when a table cannot be read. Any thread.
std::string DetailReportCsv(TDBServer& engine, const std::string& guid, const ChartWindow& window);

}  // namespace orl
