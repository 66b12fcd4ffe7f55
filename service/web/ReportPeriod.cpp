/*
 * Turns the "period" query value into a start time and into the links that carry it.
 * ReportPeriodValue holds the one spelling of each period; ParseReportPeriod reads it and
 * ReportPeriodChooser writes it, so a link leads back to the period it names. No state is kept
 * between calls.
 */
#include "service/web/ReportPeriod.h"

#include <string>

#include "service/web/HtmlText.h"

namespace orl {
namespace {

// Folds only a to lower case, and only A to Z, so b must already be lower case: "Week" matches
// "week", but not the other way round.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

constexpr ReportPeriod kChosen[] = {ReportPeriod::kDay, ReportPeriod::kWeek, ReportPeriod::kMonth, ReportPeriod::kAll};

}  // namespace

ReportPeriod ParseReportPeriod(std::string_view value) {
  for (const ReportPeriod period : kChosen)
    if (SameLetters(value, ReportPeriodValue(period))) return period;
  return ReportPeriod::kDefault;
}

const char* ReportPeriodValue(ReportPeriod period) {
  switch (period) {
    case ReportPeriod::kDay: return "day";
    case ReportPeriod::kWeek: return "week";
    case ReportPeriod::kMonth: return "month";
    case ReportPeriod::kAll: return "all";
    case ReportPeriod::kDefault: break;
  }
  return "";
}

double ReportPeriodStart(ReportPeriod period, double now, int rawPeriodDays) {
  switch (period) {
    case ReportPeriod::kDay: return now - 1;
    case ReportPeriod::kWeek: return now - 7;
    case ReportPeriod::kMonth: return now - 30;
    case ReportPeriod::kAll: return 0;
    case ReportPeriod::kDefault: break;
  }
  // Reached for kDefault. Times count in days, so with now 45000.5 and 7 raw days the start is
  // 44993.5.
  return now - rawPeriodDays;
}

Html ReportPeriodChooser(HtmlLiteral route, std::string_view guid, ReportPeriod current, int rawPeriodDays) {
  struct Choice {
    ReportPeriod period;
    Html text;
  };
  const Choice choices[] = {
      {ReportPeriod::kDay, Html("Last day")},
      {ReportPeriod::kWeek, Html("Last week")},
      {ReportPeriod::kMonth, Html("Last 30 days")},
      {ReportPeriod::kAll, Html("All")},
      {ReportPeriod::kDefault, "Last " + Html::Number(rawPeriodDays) + " days (default)"},
  };
  const Html base = Html(route) + "?selecteditem=" + UrlQueryHtml(guid);
  Html chooser("<p class=\"periods\">Period: ");
  bool first = true;
  for (const Choice& c : choices) {
    if (!first) chooser += " | ";
    first = false;
    // Compares the period, not its length: with 7 raw days "Last week" and the default span the
    // same time, yet only the chosen one is bold.
    if (c.period == current) {
      chooser += "<b>" + c.text + "</b>";
      continue;
    }
    Html href = base;
    // The default link carries no period; ParseReportPeriod turns the missing value back into
    // kDefault.
    if (c.period != ReportPeriod::kDefault)
      href += "&amp;period=" + Html::FromTemplate(ReportPeriodValue(c.period));
    chooser += "<a href=\"" + href + "\">" + c.text + "</a>";
  }
  return chooser + "</p>";
}

}  // namespace orl
