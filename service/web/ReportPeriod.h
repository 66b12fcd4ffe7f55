#pragma once

#include <string_view>

#include "service/web/Html.h"

// The time span a report or a big chart covers, chosen by the query parameter "period": "day",
// "week", "month" (30 days) or "all" (every stored row). Without it (or with an unknown value) a
// page keeps its usual span, the last RawPeriod days. Plain values; any thread.
namespace orl {

enum class ReportPeriod { kDefault, kDay, kWeek, kMonth, kAll };

// The period a parameter value names (case-insensitive); kDefault for an empty or unknown value.
ReportPeriod ParseReportPeriod(std::string_view value);

// The parameter value of a period ("day", …); empty for kDefault.
const char* ReportPeriodValue(ReportPeriod period);

// The start of the period ending now (date-times in days): now minus 1, 7 or 30 days, 0 for kAll
// (every row lies after it), now minus rawPeriodDays for kDefault.
double ReportPeriodStart(ReportPeriod period, double now, int rawPeriodDays);

// The chooser links of a page: "Last day | Last week | Last 30 days | All | Last N days (default)";
// the current period as plain bold text, each other one a link to route + "?selecteditem=" + the
// encoded GUID + "&period=" + its value (nothing for the default).
Html ReportPeriodChooser(HtmlLiteral route, std::string_view guid, ReportPeriod current, int rawPeriodDays);

}  // namespace orl
