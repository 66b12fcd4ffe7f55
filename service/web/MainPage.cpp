/*
 * Builds the main page: the sortable list of tests and folders, and the details pane of the
 * selected one. MainPage merges the request's view values with those kept in the session, copies
 * every record into an Entry, works out folder states from their tests, sorts, and then fills the
 * tags of the template. ListBuilder makes the rows, while TestDetails or OtherDetails fills the
 * pane. Some substitutions bring in further tags, so their order matters. The Entry vector stays
 * in place throughout, because the lists, the GUID map and the selection all point into it.
 */
#include "service/web/MaintenancePages.h"
#include "service/web/MainPage.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/TestKindTable.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/engine/RunFigures.h"
#include "service/http/HttpSession.h"
#include "service/engine/TestList.h"
#include "service/web/ChartPages.h"
#include "service/web/HtmlText.h"
#include "service/web/LiveStatusParts.h"
#include "service/web/MainPageParts.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StatusJson.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kSeparator = "<div class=\"menuItemSep\"></div>";
// Used here to look up the state name for icons of entries that are not being watched, whatever
// their last state was.
constexpr int kNotMonitoring = 3;
constexpr int kLiveIntervalSeconds = 5;  // how often the open page asks "/status.json"

// One record as the page sees it: its fields copied once, its state asked once.
struct Entry {
  // Kept beside the copied fields because the details pane still asks the record for its actions
  // and its success repeat count.
  TestList::Ptr record;
  TestFields f;
  bool folder = false;
  // For a folder MainPage fills this in its second pass, with -1 when no active test lies in it.
  int status = 0;  // GetConnectionStatus of a test, GetFolderStatus of a folder
  std::string lowerName, typeName;
  bool maintenance = false;  // a test inside a maintenance window now
  int down = 0;                       // of a folder: its tests that are down
  std::optional<double> measured;     // of a test: the last measured value to show
  std::optional<double> availability; // of a test: percent available over the last day
};

// The view values twice over: as the request sent them, which go into links, and as they apply
// after the session has filled the gaps. An empty value in a link does no harm, because MainPage
// ignores empty parameters and falls back to the session.
struct View {
  std::string requestTopItem, requestSelectedItem, requestSortBy;  // the request's own values
  std::string topItem, selectedItem, sortKey;                      // effective
  bool sortGiven = false;
  bool monitoring = true;
};

// The order of both lists for a sort key: folders first, then by the key's column and variant.
std::function<bool(const Entry* const&, const Entry* const&)> ListOrder(const std::string& sortKey) {
  // The key is a column digit and an optional 'A', so "2A" is the address column in its A form. An
  // empty key is read as column 1 without the A, and any digit other than 1 to 3 ends up at the
  // last-tested order.
  const char column = sortKey.empty() ? '1' : sortKey[0];
  const bool aForm = sortKey.size() > 1 && sortKey[1] == 'A';
  return [column, aForm](const Entry* const& a, const Entry* const& b) {
    if (a->folder != b->folder) return a->folder;
    if (a->folder) {
      // Folders have no address, type or test time, so they go by name under every key. The name
      // runs from Z to A for "1" without the A and for "3A", in step with how the tests are
      // ordered there; for all other keys it runs from A to Z.
      const bool descending = (column == '1' && !aForm) || (column == '3' && aForm);
      return descending ? b->lowerName < a->lowerName : a->lowerName < b->lowerName;
    }
    switch (column) {
      case '1': return aForm ? a->lowerName < b->lowerName : b->lowerName < a->lowerName;
      case '2': {
        const int c = CompareAddresses(a->f.ADDRESS, b->f.ADDRESS);
        return aForm ? c < 0 : c > 0;
      }
      case '3':
        // The "A" form (up arrow) lists type names from Z to A.
        if (a->typeName != b->typeName) return aForm ? b->typeName < a->typeName : a->typeName < b->typeName;
        return aForm ? b->lowerName < a->lowerName : a->lowerName < b->lowerName;
      // The A form puts the oldest run first, so tests that have not run yet (LAST_TESTED 0) lead
      // the list; the other form puts them last.
      default: return aForm ? a->f.LAST_TESTED < b->f.LAST_TESTED : b->f.LAST_TESTED < a->f.LAST_TESTED;
    }
  };
}

// A width or height of 0 leaves the attribute out. The alt text is plain text and escaped here,
// while src must already be markup. An empty alt is still written, for purely decorative pictures,
// but brings no title with it.
Html Image(const Html& src, const std::string& alt, int width = 0, int height = 0) {
  Html out = "<img src=\"" + src + "\"";
  if (width > 0) out += " width=\"" + Html::Number(width) + "\"";
  if (height > 0) out += " height=\"" + Html::Number(height) + "\"";
  out += " alt=\"" + Html::Escape(alt) + "\"";
  if (!alt.empty()) out += " title=\"" + Html::Escape(alt) + "\"";
  return out + ">";
}

// The certificate row of the details pane: what the last HTTPS run saw, none for other tests.
Html CertificateRow(const TestFields& t, double now) {
  if (KindOf(t.COMM_TYPE) != TestKind::kHttp) return Html();
  const std::string text = CertificateValidityText(t.CERTIFICATE, now);
  // An HTTP test without validity text gets no row at all instead of an empty one.
  if (text.empty()) return Html();
  return "<tr><td class=\"testdetailstitle\">Certificate</td><td colspan=\"2\" class=\"testdetailstext certificate\" title=\"" +
         Html::Escape(t.CERTIFICATE.SUBJECT + " / " + t.CERTIFICATE.ISSUER) + "\">" + Html::Escape(text) + "</td></tr>\r\n";
}

// The port row of the details pane.
Html PortRow(const Html& port) {
  return "<tr><td class=\"testdetailstitle\">Port</td><td colspan=\"2\" class=\"testdetailstext\">" + port +
         "</td></tr>";
}

// An invisible picture that holds a table cell open at the given size.
Html Spacer(int width, int height) { return Image(Html("images/1ph.gif"), "", width, height); }

// The icon of a list entry and the state name it stands for.
Html StateIcon(const Entry& e, bool monitoring) {
  if (e.folder) {
    if (!monitoring) return Image(Html("images/sFolder.gif"), StateName(kNotMonitoring), 16, 16);
    // A folder without active tests arrives with -1 and takes the default branch, the plain folder
    // icon.
    switch (e.status) {
      case 0: return Image(Html("images/sFolderGood.gif"), StateName(0), 16, 16);
      case 1: return Image(Html("images/sFolderMedium.gif"), StateName(1), 16, 16);
      case 2: return Image(Html("images/sFolderBad.gif"), StateName(2), 16, 16);
      default: return Image(Html("images/sFolder.gif"), StateName(kNotMonitoring), 16, 16);
    }
  }
  // The service switch is checked before the test's own, in the same order as TestStateWordKind,
  // so icon and state word agree on which kind of off applies.
  if (!monitoring) return Image(Html("images/sServer.gif"), StateName(kNotMonitoring), 16, 16);
  if (!e.f.ACTIVE) return Image(Html("images/sServerDisabled.gif"), StateName(kNotMonitoring), 16, 16);
  switch (e.status) {
    case 0: return Image(Html("images/sServerGood.gif"), StateName(0), 16, 16);
    case 1: return Image(Html("images/sServerMedium.gif"), StateName(1), 16, 16);
    default: return Image(Html("images/sServerBad.gif"), StateName(2), 16, 16);
  }
}

// A link; cssClass empty: none.
Html Link(const Html& href, const Html& inner, const Html& cssClass = Html()) {
  Html out("<a");
  if (!cssClass.Empty()) out += " class=\"" + cssClass + "\"";
  return out + " href=\"" + href + "\">" + inner + "</a>";
}

// The line break after each link keeps the menu's markup one entry per line.
Html MenuLink(const Html& href, const Html& text) { return Link(href, text, Html("menuItem")) + kCrLf; }

// Which of the hideable columns are shown, taken from the inverted Hide settings. Name and state
// are not in here because they cannot be hidden.
struct Columns {
  bool details, type, lastTested, availability, value;
};

// The state word of a test row (or a folder's count of tests down), with the class the style sheet
// colours it by; the live script changes the same span.
Html StateCell(const Entry& e, bool monitoring) {
  if (e.folder) {
    // A folder with nothing down gets the class "state-none", so that "0 down" can be styled apart
    // from a real count.
    const Html key = e.down > 0 ? Html("down") : Html("none");
    return "<span class=\"state state-" + key + "\">" + Html::Number(e.down) + " down</span>";
  }
  const StateWordKind kind = TestStateWordKind(monitoring, e.f.ACTIVE, e.f.LAST_TESTED, e.status);
  // Both kinds of off show the same word, so the title tells a switched-off test from a service
  // that is not monitoring.
  const Html title = kind == StateWordKind::kMonitoringOff ? Html(" title=\"Monitoring is off\"")
                     : kind == StateWordKind::kTestOff     ? Html(" title=\"Test switched off\"")
                                                           : Html();
  return "<span class=\"state state-" + Html::Escape(StateWordKey(kind)) + "\"" + title + ">" +
         Html::Escape(StateWordText(kind)) + "</span>";
}

// The texts of the two figure columns.
std::string AvailabilityCellText(const Entry& e) { return AvailabilityText(e.availability); }
// A kind without a unit measures nothing, which gives an empty text and so an empty cell. An empty
// unit is something else: a plain number is shown.
std::string ValueCellText(const Entry& e) {
  const auto unit = MeasuredUnit(e.f.COMM_TYPE);
  return unit ? MeasurementText(e.measured, *unit) : std::string();
}

// Builds the four heading rows side by side in one pass, so a hidden column drops out of all of
// them together. The result still holds sort tags that MainPage fills afterwards.
Html ListHeader(const Columns& cols) {
  // The digit is the column's part of the sort key as ListOrder reads it; an empty digit marks a
  // column that cannot be sorted by.
  struct Col {
    bool shown;
    int width;
    HtmlLiteral title;
    HtmlLiteral digit;
  };
  // The order here must match the order in which ListBuilder::Test writes its cells, or headings
  // and values would stand over the wrong columns.
  const Col all[7] = {{true, 160, "Name", "1"},
                      {true, 70, "State", ""},
                      {cols.details, 160, "Details", "2"},
                      {cols.type, 100, "Test Type", "3"},
                      {cols.lastTested, 140, "Last Tested", "4"},
                      {cols.availability, 90, "Availability (24 h)", ""},
                      {cols.value, 90, "Last Value", ""}};
  Html rule1("<tr class=\"listrule\">"), widths("<tr class=\"listwidths\">"), titles("<tr class=\"listtitles\">"),
      rule2("<tr class=\"listrule\">");
  for (const Col& c : all) {
    if (!c.shown) continue;
    const bool first = c.digit.Markup()[0] == '1';
    const bool sortable = c.digit.Markup()[0] != '\0';
    rule1 += "<td width=\"100%\" class=\"testlisttitle\">" + Spacer(1, 1) + "</td>";
    widths += "<td class=\"testlisttitle\">" + Spacer(c.width, 1) + "</td>";
    // For digit 2 the link reads "main?sortby=2" followed by the tag SORT_BY_2. MainPage replaces
    // that tag with the direction letter and the view values, which makes it
    // "main?sortby=2A&topitem=" and so on. Columns without a digit get a plain span.
    titles += "<th scope=\"col\" class=\"testlisttitle\">" + (first ? Html("&nbsp;") : Html()) +
              (sortable ? Html("<a class=\"testlisttitle\" href=\"main?sortby=") + c.digit + "<%SORT_BY_" + c.digit + "%>\">" +
                              c.title + "</a><%SORT_BY_INDICATOR_" + c.digit + "%>"
                        : Html("<span class=\"testlisttitle\">") + c.title + "</span>") +
              "</th>";
    rule2 += "<td width=\"100%\" class=\"testlisttitle\">" + Spacer(1, 4) + "</td>";
  }
  return rule1 + "</tr>\r\n" + widths + "</tr>\r\n" + titles + "</tr>\r\n" + rule2 + "</tr>\r\n";
}

// Collects the rows of the list in display order. The caller decides which entries come and in
// what order; the builder only adds one row per call and marks the selected one.
class ListBuilder {
 public:
  // Sort key and top item go into the links of every row, so they are encoded once here and not
  // again for each entry.
  ListBuilder(const View& view, const Columns& cols, const Entry* selected)
      : view_(view), cols_(cols), selected_(selected), sortKey_(UrlQueryHtml(view.sortKey)),
        requestTop_(UrlQueryHtml(view.requestTopItem)) {}

  void Folder(const Entry& e, bool expanded) {
    const Html guid = UrlQueryHtml(e.f.GUID);
    const Html cls = RowClass(e);
    const Html rowLink = RowLink(e);
    // Expanding sends the folder's GUID as topitem. Collapsing sends closeup and no topitem, which
    // makes MainPage drop the top item kept in the session. Both links also select the folder.
    const Html toggle =
        expanded ? Link("main?selecteditem=" + guid + "&sortby=" + sortKey_ + "&closeup=1",
                        Image(Html("images/sContract.gif"), "Collapse", 16, 16))
                 : Link("main?selecteditem=" + guid + "&sortby=" + sortKey_ + "&topitem=" + guid,
                        Image(Html("images/sExpand.gif"), "Expand", 16, 16));
    out_ += RowStart(e, cls) + "<td class=\"" + cls + "\">" + InnerStart() + "<td>" + toggle + "</td><td>" +
            Link(rowLink, StateIcon(e, view_.monitoring)) + "</td><td class=\"listname\">" +
            Link(rowLink, Html::Escape(e.f.NAME)) + "</td>" + InnerEnd() + "</td>" + StateColumn(e, cls);
    // One empty cell fills the columns that mean nothing for a folder. With all of them hidden it
    // is left out, since a colspan of 0 would not mean "no cell".
    if (FigureColumns() > 0)
      out_ += "<td colspan=\"" + Html::Number(FigureColumns()) + "\" class=\"" + cls + "\"></td>";
    out_ += "</tr>\r\n";
  }

  // A test at the top level (child false) or inside the expanded folder (child true).
  void Test(const Entry& e, bool child) {
    const Html cls = RowClass(e);
    const Html rowLink = RowLink(e);
    const Html icon = "<td>" + Link(rowLink, StateIcon(e, view_.monitoring)) + "</td>";
    // The spacer takes the place of the expand button that a folder row has here.
    out_ += RowStart(e, cls) + "<td class=\"" + cls + "\">" + InnerStart() + "<td>" + Spacer(12, 1) + "</td>";
    // Both branches write two cells, so the name stays in the same inner column. A child has a
    // blank picture first and its icon after it, which indents it under its folder; a top-level
    // test has its icon first.
    if (child) out_ += "<td>" + Image(Html("images/sBlankFolder.gif"), "", 16, 16) + "</td>" + icon;
    else out_ += icon + "<td></td>";
    out_ += "<td class=\"listname\">" + NameLink(rowLink, e.f.NAME) +
            (e.maintenance ? Html(" <span class=\"state-maintenance\">Maintenance</span>") : Html()) + "</td>" +
            InnerEnd() + "</td>";
    out_ += StateColumn(e, cls);
    if (cols_.details) out_ += Cell(cls, rowLink, Html::Escape(ShortenedText(GetTestDetails(e.f))));
    if (cols_.type) out_ += Cell(cls, rowLink, Html::Escape(e.typeName));
    // A date of 0 means no run yet and would otherwise be formatted as a real date.
    if (cols_.lastTested)
      out_ += Cell(cls + " col-lasttested", rowLink,
                   e.f.LAST_TESTED == 0 ? Html("not tested") : Html::Escape(FormatDateTime(e.f.LAST_TESTED)));
    if (cols_.availability) out_ += FigureCell(cls + " col-availability", rowLink, AvailabilityCellText(e));
    if (cols_.value) out_ += FigureCell(cls + " col-value", rowLink, ValueCellText(e));
    out_ += "</tr>\r\n";
  }

  // The row that replaces an empty list: the way to the editor.
  void Empty() {
    // Name and state make the 2; with all five hideable columns shown the cell spans 7.
    out_ += "<tr class=\"emptylist\"><td colspan=\"" + Html::Number(2 + FigureColumns()) +
            "\" class=\"emptylist\"><a href=\"connection?FROM_MAIN=TRUE\">Add your first test</a></td></tr>\r\n";
  }

  // Moves the rows out, so it is to be called once, after the last row has been added.
  Html Take() { return std::move(out_); }

 private:
  // Compares addresses, not GUIDs: selected must point into the same entries that are passed to
  // Folder and Test, or no row is marked.
  Html RowClass(const Entry& e) const { return &e == selected_ ? Html("testlistfocus") : Html("testlist"); }
  Html RowLink(const Entry& e) const {
    // Passes on the top item of the request, which may be empty while the session has one. The
    // folder then stays open all the same, because an empty topitem leaves the session value
    // alone.
    return "main?selecteditem=" + UrlQueryHtml(e.f.GUID) + "&sortby=" + sortKey_ + "&topitem=" + requestTop_;
  }
  static Html RowStart(const Entry& e, const Html& cls) {
    return "<tr class=\"" + cls + "\" data-guid=\"" + Html::Escape(e.f.GUID) + "\">";
  }
  // The columns after the name and state: the hideable ones that are shown.
  int FigureColumns() const {
    return int{cols_.details} + int{cols_.type} + int{cols_.lastTested} + int{cols_.availability} + int{cols_.value};
  }
  Html StateColumn(const Entry& e, const Html& cls) const {
    return "<td class=\"" + cls + " col-state\">" + StateCell(e, view_.monitoring) + "</td>";
  }
  static Html InnerStart() { return Html("<table class=\"listitem\" cellpadding=\"0\" cellspacing=\"0\"><tr>"); }
  static Html InnerEnd() { return Html("</tr></table>"); }
  static Html NameLink(const Html& href, const std::string& name) {
    // An equal length is taken to mean that nothing was cut. A shortened name carries the full one
    // in its title, so it can still be read.
    const std::string shortened = ShortenedText(name);
    if (shortened.size() == name.size()) return Link(href, Html::Escape(name));
    return "<a href=\"" + href + "\" title=\"" + Html::Escape(name) + "\">" + Html::Escape(shortened) + "</a>";
  }
  static Html Cell(const Html& cls, const Html& href, const Html& inner) {
    return "<td class=\"" + cls + "\">" + Link(href, inner) + "</td>";
  }
  // A figure cell: its text in the row's link, or an empty cell (an empty link names nothing).
  static Html FigureCell(const Html& cls, const Html& href, const std::string& text) {
    return text.empty() ? "<td class=\"" + cls + "\"></td>" : Cell(cls, href, Html::Escape(text));
  }

  // The view and the columns are held by reference and must outlive the builder.
  const View& view_;
  const Columns& cols_;
  const Entry* selected_;
  Html sortKey_, requestTop_;
  Html out_;
};

// One table for either kind of action; the flag picks every text, class and link. An empty table
// has four columns and a filled one five, which is why the colspans differ between the two
// branches.
Html ActionTable(const std::string& guid, const std::vector<ActionFields>& actions, bool failure) {
  const Html cls = failure ? Html("failaction") : Html("successaction");
  const Html title = failure ? Html("actions on fail") : Html("actions on success");
  const Html none = failure ? Html("no fail actions listed for this test") : Html("no success actions listed for this test");
  // The empty table links through a tag that TestDetails replaces after it has put the action list
  // into the page. The filled table writes the address out directly.
  const Html newTag = failure ? Html("<%NEW_FAIL_LINK%>") : Html("<%NEW_SUCCESS_LINK%>");
  const Html newImage = failure ? Html("images/newfailaction.gif") : Html("images/newsuccessaction.gif");
  const std::string newAlt = failure ? "New action on fail" : "New action on success";
  const Html type = failure ? Html("&TYPE=FAIL") : Html("&TYPE=SUCCESS");
  const Html after = failure ? Html(" failed tests") : Html(" successful tests");
  Html out = "<table class=\"" + cls + "\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n";
  if (actions.empty()) {
    out += "<tr><td colspan=\"2\" class=\"testdetailstitlebig\">" + title +
           "</td><td colspan=\"2\" align=\"right\">" + Link(newTag, Image(newImage, newAlt, 20, 20)) + "</td></tr>\r\n";
    out += "<tr><td colspan=\"4\" class=\"testdetailstext\">" + none + "</td></tr>\r\n";
    out += "<tr><td colspan=\"4\">" + Spacer(1, 4) + "</td></tr>\r\n";
  } else {
    const Html spacer = "<tr><td colspan=\"5\" class=\"testdetailstitlebig\">" + Spacer(1, 4) + "</td></tr>\r\n";
    out += spacer;
    out += "<tr><td colspan=\"3\" class=\"testdetailstitlebig\">" + title + "</td><td colspan=\"2\">" +
           Link("action?PARENT_GUID=" + UrlQueryHtml(guid) + type, Image(newImage, newAlt, 20, 20)) + "</td></tr>\r\n";
    out += spacer;
    out += "<tr><td></td><td class=\"testdetailstitle\">action</td><td>" + Spacer(5, 1) +
           "</td><td class=\"testdetailstitle\">after</td><td></td></tr>\r\n";
    for (const ActionFields& a : actions) {
      // Edit and delete go by the action's own GUID, while a new action is given the GUID of its
      // test as parent.
      const Html action = UrlQueryHtml(a.GUID);
      out += "<tr><td align=\"right\" class=\"testdetailstitle\">" + Link("action?GUID=" + action, Html("edit")) +
             "&nbsp;|&nbsp;" + Link("deleteaction?GUID=" + action, Html("delete")) + "&nbsp;&nbsp;</td>" +
             "<td class=\"testdetailstext\">" + Html::Escape(ActionTypeName(a.TYPE)) + "</td><td>" + Spacer(5, 1) +
             "</td><td colspan=\"2\" class=\"testdetailstext\">" + Html::Number(a.REPEAT_COUNT) + after +
             "</td></tr>\r\n";
    }
    out += spacer;
  }
  return out + "</table>\r\n";
}

Html ActionList(const TServerConnection& record, const std::string& guid) {
  // CONDITION true means the action runs on failure. Each action's fields are taken once through
  // Get and then moved into their group, which keeps the record's order within both groups.
  std::vector<ActionFields> fail, success;
  for (const auto& action : record.Actions()) {
    ActionFields a = action->Get();
    (a.CONDITION ? fail : success).push_back(std::move(a));
  }
  const Html rule = "<tr><td colspan=\"3\" class=\"testlisttitle\">" + Spacer(1, 1) + "</td></tr>\r\n";
  Html out = rule;
  out += "<tr><td colspan=\"3\" class=\"testdetailstext\">&nbsp;</td></tr>\r\n";
  out += "<tr><td></td><td colspan=\"2\" class=\"testdetailstext\">\r\n";
  // The table for failures comes first; both are written even when they are empty, so each offers
  // its link for a new action.
  out += ActionTable(guid, fail, true);
  out += ActionTable(guid, success, false);
  out += "</td></tr>\r\n<tr><td colspan=\"3\">&nbsp;</td></tr>\r\n" + rule;
  return out;
}

// The end of the context menu that every selection kind shares.
Html CommonMenuTail(const View& view, const Html& sortQuery) {
  // The selection is the one the request named, which is empty when the shown item came from the
  // session or was picked as the first entry.
  return MenuLink("checkallnow?selecteditem=" + UrlQueryHtml(view.requestSelectedItem) + sortQuery,
                  Html("Run All Tests Now")) +
         MenuLink(Html("toggleservice"), view.monitoring ? Html("Turn Off Monitoring") : Html("Turn On Monitoring")) +
         MenuLink(Html("clearallchartdata"), Html("Clear All Data"));
}

// One icon cell of the action bar. The alt text doubles as the tooltip, since Image repeats it as
// the title.
Html NodeAction(const Html& href, const Html& image, const std::string& alt) {
  return "<td class=\"testdetailtext\">" + Link(href, Image(image, alt, 20, 20), Html("menuItem")) + "</td>";
}

// "&sortby=…&topitem=…" as the request gave them.
Html SortQuery(const View& view) {
  // Both names are written even when their values are empty, so the result can be appended to any
  // address that already has a query.
  return "&sortby=" + UrlQueryHtml(view.requestSortBy) + "&topitem=" + UrlQueryHtml(view.requestTopItem);
}

// Fills every pane tag for a selected test. It must leave no tag open on any path, including the
// early return for a test that has not run.
void TestDetails(PageContext& context, WebRequest& request, PageText& page, const View& view, const Entry& e) {
  const TestFields& t = e.f;
  const Html guid = UrlQueryHtml(t.GUID);
  const Html sortQuery = SortQuery(view);
  Html menu = Html(kSeparator) + kCrLf;
  menu += MenuLink("copytest?selecteditem=" + guid, Html("Copy Selected Test"));
  menu += MenuLink("checknow?selecteditem=" + guid + sortQuery, Html("Run Test Now"));
  menu += MenuLink("connection?GUID=" + guid + "&FROM_MAIN=TRUE", Html("Edit Test"));
  menu += MenuLink("deleteconnection?GUID=" + guid, Html("Remove Test"));
  // The same address switches the test either way; only the caption depends on the current state.
  menu += MenuLink("toggleconnection?GUID=" + guid, t.ACTIVE ? Html("Disable Test") : Html("Enable Test"));
  menu += MenuLink("clearchartdata?selecteditem=" + guid + sortQuery, Html("Clear Test Data"));
  menu += MenuLink("maintenance?GUID=" + guid, Html("Maintenance Windows"));
  menu += Html(kSeparator) + kCrLf + CommonMenuTail(view, sortQuery);
  ReplaceTag(page, "<%TEST_MENU%>", menu);

  // Route and caption are HtmlLiteral, so they go into the markup without escaping. Values known
  // only at run time do not belong in this table.
  struct Report {
    HtmlLiteral route;
    HtmlLiteral text;
  };
  static constexpr Report kReports[] = {{"detailreport", "Detail Report"},
                                        {"dailyavailabilitychart", "Daily Availability Chart"},
                                        {"availabilitypercentagechart", "Availability Percentage"},
                                        {"testcontinuitychart", "Test Continuity"},
                                        {"testdetailchart", "Test Detail Chart"}};
  Html reports(kSeparator);
  for (const Report& r : kReports) {
    // Each report opens in a new tab. With rel="noopener" that tab gets no handle on the main
    // page.
    reports += "<a class=\"menuItem\" target=\"_blank\" rel=\"noopener\" href=\"" + Html(r.route) +
               "?selecteditem=" + guid + "\">" + r.text + "</a>";
  }
  ReplaceTag(page, "<%DETAIL_REPORT_LINK%>", reports);

  ReplaceTag(page, "<%NODE_ACTIONS%>",
             NodeAction("checknow?selecteditem=" + guid + sortQuery, Html("images/checknow.gif"), "Run Test Now") +
                 NodeAction("connection?GUID=" + guid + "&FROM_MAIN=TRUE", Html("images/edit.gif"), "Edit Test") +
                 NodeAction("deleteconnection?GUID=" + guid, Html("images/delete.gif"), "Remove Test") +
                 NodeAction("toggleconnection?GUID=" + guid, t.ACTIVE ? Html("images/stop.gif") : Html("images/start.gif"),
                            t.ACTIVE ? "Disable Test" : "Enable Test") +
                 NodeAction("clearchartdata?selecteditem=" + guid + sortQuery, Html("images/cleardata.gif"),
                            "Clear Test Data"));
  // Plain text such as a test's name goes through ReplaceTagText, while ReplaceTag is given
  // finished markup. A value passed to the wrong one would break the page or show its markup as
  // text.
  ReplaceTagText(page, "<%CONNECTION_NAME%>", t.NAME);
  // The service switch is looked at first: a test that is switched on still shows as stopped while
  // the whole service is not monitoring.
  ReplaceTag(page, "<%CONNECTION_ACTIVE%>",
             !view.monitoring ? Html("(MONITOR SERVICE STOPPED)") : t.ACTIVE ? Html("(MONITORING)") : Html("(NOT MONITORING)"));
  ReplaceTagText(page, "<%CONNECTION_TYPE%>", e.typeName);
  ReplaceTagText(page, "<%CONNECTION_TARGET%>", GetTestDetails(t));
  const std::string port = PortText(t);
  // The port is offered in two forms. The row form disappears when the test has no port text; the
  // bare form becomes a blank so that its cell does not collapse.
  ReplaceTag(page, "<%CONNECTION_PORT_ROW%>", port.empty() ? Html() : PortRow(Html::Escape(port)));
  ReplaceTag(page, "<%CONNECTION_PORT%>", port.empty() ? Html("&nbsp;") : Html::Escape(port));
  ReplaceTag(page, "<%CERTIFICATE_ROW%>", CertificateRow(t, context.GetClock().Now()));
  // The state word comes from the same StateCell as the list row, so pane and list agree; the
  // label after it adds the detail.
  ReplaceTag(page, "<%CONNECTION_STATUS%>",
             StateCell(e, view.monitoring) + " " + StatusLabel(t, e.status, e.record->MaxSuccessRepeatCount()));
  ReplaceTag(page, "<%LAST_ERROR%>", LastErrorHtml(t.LAST_ERROR));
  ReplaceTagText(page, "<%CONNECTION_LAST_TESTED%>", t.LAST_TESTED == 0 ? "Not Tested" : FormatDateTime(t.LAST_TESTED));
  ReplaceTagText(page, "<%MONITORING_STARTED%>",
                 t.MONITORING_STARTED == 0 ? "Not Tested" : FormatDateTime(t.MONITORING_STARTED));
  ReplaceTagText(page, "<%CONSECUTIVE_FAILURES%>", RunsInARowText(t));
  ReplaceTagText(page, "<%CONNECTION_INTERVAL%>", IntervalText(t.INTERVAL, t.INTERVAL_SECONDS));
  // Must come before the next two replacements: an empty action table brings in the new-action
  // link tags that they fill.
  ReplaceTag(page, "<%ACTION_LIST%>", ActionList(*e.record, t.GUID));
  ReplaceTag(page, "<%NEW_SUCCESS_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=SUCCESS");
  ReplaceTag(page, "<%NEW_FAIL_LINK%>", "action?PARENT_GUID=" + guid + "&TYPE=FAIL");
  // Without a run there is nothing to draw, so no chart is made. Both chart tags still get a value
  // before leaving.
  if (t.LAST_TESTED == 0) {
    ReplaceTag(page, "<%CONNECTION_CHART%>", "Not Tested");
    ReplaceTag(page, "<%PIE_CHART%>", "&nbsp;");
    return;
  }
  const TestKindInfo* kind = TestKindTable::Find(t.COMM_TYPE);
  // An empty chart label marks a kind whose runs give no value to plot, so the detail chart is
  // left blank. A kind the table does not know still gets its chart, and the availability chart is
  // drawn in either case.
  const bool noValues = kind && !*kind->chartLabel;
  ReplaceTag(page, "<%CONNECTION_CHART%>",
             noValues ? Html("&nbsp;") : TestChartMarkup(context, request, t, MainChart::kRecentDetail));
  ReplaceTag(page, "<%PIE_CHART%>", TestChartMarkup(context, request, t, MainChart::kAvailability));
}

// The pane of a folder (folder set) or of nothing selected.
void OtherDetails(PageText& page, const View& view, const Entry* folder) {
  // Fills the same tags as TestDetails with blanks or folder texts, so that no raw tag is left in
  // the page. A tag added to one of the two functions needs a value in the other as well.
  const Html sortQuery = SortQuery(view);
  Html menu = Html(kSeparator) + kCrLf;
  // The entries that act on one item need a folder; without a selection only the common ones at
  // the end remain.
  if (folder) {
    const Html guid = UrlQueryHtml(folder->f.GUID);
    menu += MenuLink("folder?GUID=" + guid, Html("Edit Folder"));
    menu += MenuLink("deleteconnection?GUID=" + guid, Html("Remove Folder"));
    menu += MenuLink("maintenance?GUID=" + guid, Html("Maintenance Windows"));
    menu += Html(kSeparator) + kCrLf;
  }
  menu += CommonMenuTail(view, sortQuery);
  ReplaceTag(page, "<%TEST_MENU%>", menu);
  ReplaceTag(page, "<%DETAIL_REPORT_LINK%>", "");
  if (folder) {
    const Html guid = UrlQueryHtml(folder->f.GUID);
    ReplaceTag(page, "<%NODE_ACTIONS%>",
               NodeAction("folder?GUID=" + guid, Html("images/edit.gif"), "Edit Folder") +
                   NodeAction("deleteconnection?GUID=" + guid, Html("images/delete.gif"), "Remove Folder"));
    ReplaceTag(page, "<%LAST_ERROR%>", "&nbsp;");
    ReplaceTagText(page, "<%CONNECTION_NAME%>", "folder - " + folder->f.NAME);
  } else {
    ReplaceTag(page, "<%NODE_ACTIONS%>", "");
    ReplaceTag(page, "<%LAST_ERROR%>", "");
    ReplaceTag(page, "<%CONNECTION_NAME%>", "No Item Selected");
  }
  ReplaceTag(page, "<%CONNECTION_ACTIVE%>", view.monitoring ? Html("&nbsp;") : Html("(MONITOR SERVICE STOPPED)"));
  ReplaceTag(page, "<%CONNECTION_PORT_ROW%>", PortRow(Html("&nbsp;")));
  ReplaceTag(page, "<%CERTIFICATE_ROW%>", Html());
  // None of these apply without a test. A blank instead of an empty string keeps the table cells
  // from collapsing.
  for (const char* tag : {"<%CONNECTION_TYPE%>", "<%CONNECTION_TARGET%>", "<%CONNECTION_PORT%>",
                          "<%CONNECTION_STATUS%>", "<%CONNECTION_LAST_TESTED%>", "<%MONITORING_STARTED%>",
                          "<%CONSECUTIVE_FAILURES%>", "<%CONNECTION_INTERVAL%>"})
    ReplaceTag(page, tag, "&nbsp;");
  // With no action table put in here, its new-action link tags do not enter the page either and
  // need no replacement.
  ReplaceTag(page, "<%ACTION_LIST%>", "");
  ReplaceTag(page, "<%CONNECTION_CHART%>", "&nbsp;");
  ReplaceTag(page, "<%PIE_CHART%>", "&nbsp;");
}

}  // namespace

Html TestChartMarkup(PageContext& context, WebRequest& request, const TestFields& test, MainChart chart) {
  // Small charts: the recent detail over the last day, the availability pie over RawPeriod days.
  const TSettings settings = context.Settings();
  const bool detail = chart == MainChart::kRecentDetail;
  const double now = context.GetClock().Now();
  // Times are counted in days, so now - 1 is 24 hours ago, and a RawPeriod of 7 starts the pie a
  // week back.
  const double start = detail ? now - 1 : now - settings.RawPeriod;
  const std::string sessionId = request.Session().Id();
  const std::string imagePath =
      TestChartImage(context, detail ? 1 : 4, test.GUID, start, now, false, settings.ServiceStatus, sessionId);
  // An empty path means there is no picture; a blank is shown instead of a broken image and its
  // link.
  if (imagePath.empty()) return Html("&nbsp;");
  // The small picture links to the large chart of the same kind, opened by script in a window of
  // its own.
  const Html big = (detail ? Html("bigimage") : Html("bigpieimage")) + "?selecteditem=" + UrlQueryHtml(test.GUID);
  return "<a href=\"javascript:var v = window.open('" + big +
         "', 'subwindow', 'toolbar=no,scrollbars=yes,resizable=yes,menubar=no,width=840,height=720,left=80,top=60')\">"
         "<img src=\"" + Html::Escape(imagePath) + "\" alt=\"" + (detail ? Html("Recent results") : Html("Availability")) +
         "\"></a>";
}

// Answers the main page in fixed steps: template, view values, entries, sorting, headings,
// selection, rows, pane. The session is changed only after the template has loaded.
void MainPage(PageContext& context, WebRequest& request, WebResponse& response) {
  auto loaded = LoadPageTemplate(TemplateFile(context, "Main.orl"), response);
  if (!loaded) return;  // the session stays as it was
  PageText& page = *loaded;
  // One copy of the settings serves the whole function, so a change made meanwhile cannot give a
  // heading for a column whose cells are missing.
  const TSettings settings = context.Settings();

  View view;
  view.monitoring = settings.ServiceStatus;
  view.requestTopItem = request.Param(kViewTopItem);
  view.requestSelectedItem = request.Param(kViewSelectedItem);
  view.requestSortBy = request.Param(kViewSortBy);
  {
    HttpSession& session = request.Session();
    // Held over the writes and the reads together, so that two requests of the same session cannot
    // mix their view values.
    std::lock_guard lock(session.Lock());
    if (!view.requestTopItem.empty()) session.SetValue(kViewTopItem, view.requestTopItem);
    // Comes after the topitem is stored and before it is read back. A request with closeup alone
    // therefore shows all folders closed; one that sends a topitem as well still shows that folder
    // open this time, but the session forgets it.
    if (!request.Param("closeup").empty()) session.RemoveValue(kViewTopItem);
    if (!view.requestSelectedItem.empty()) session.SetValue(kViewSelectedItem, view.requestSelectedItem);
    if (!view.requestSortBy.empty()) session.SetValue(kViewSortBy, view.requestSortBy);
    view.topItem = !view.requestTopItem.empty() ? view.requestTopItem : session.Value(kViewTopItem);
    view.selectedItem = !view.requestSelectedItem.empty() ? view.requestSelectedItem : session.Value(kViewSelectedItem);
    view.sortKey = !view.requestSortBy.empty() ? view.requestSortBy : session.Value(kViewSortBy);
  }
  // Noted before the default is put in, because the heading links further down treat a chosen
  // order differently from the default one.
  view.sortGiven = !view.sortKey.empty();
  if (!view.sortGiven) view.sortKey = "1A";

  // Every record once: its fields, its state, and the state of each folder from its active children.
  const auto records = context.Tests().Snapshot();
  // Sized once and not grown afterwards: byGuid, top, children, expanded and selected hold
  // pointers into it, which a reallocation would leave dangling.
  std::vector<Entry> entries(records.size());
  // Both maps are keyed by the parent's GUID. The first keeps the highest state among a folder's
  // active tests, the second the number of its tests shown as down.
  std::unordered_map<std::string, int> folderStatus, folderDown;
  const Columns cols{!settings.HideAddressColumn, !settings.HideTestTypeColumn, !settings.HideLastTestedColumn,
                     !settings.HideAvailabilityColumn, !settings.HideLastValueColumn};
  const RunFigures* runs = context.Runs();
  // Read below with the index of the record, so without run figures a vector of empty values of
  // the same length stands in.
  const auto measured = runs ? runs->LastMeasured(records) : std::vector<std::optional<double>>(records.size());
  // Made once for the page and then asked per test, and only if the availability column is shown.
  const AvailabilityOf availability = CurrentAvailability(context);
  std::unordered_map<std::string, const Entry*> byGuid;
  byGuid.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    Entry& e = entries[i];
    e.record = records[i];
    e.f = records[i]->Get();
    e.folder = e.f.IsFolder();
    e.lowerName = Lower(e.f.NAME);
    if (!e.folder) {
      e.status = records[i]->GetConnectionStatus();
      e.typeName = TestKindName(e.f.COMM_TYPE);
      e.maintenance = InMaintenance(context, e.f.GUID);
      if (e.f.ACTIVE && !e.f.PARENT_GUID.empty()) {
        // The first active test sets the folder's state and later ones can only raise it: states
        // 0, 2 and 1 in turn leave 2. Switched-off tests do not count.
        auto [it, added] = folderStatus.try_emplace(e.f.PARENT_GUID, e.status);
        if (!added && e.status > it->second) it->second = e.status;
      }
      // Goes by the state word and not the bare state, so the folder's count matches the words in
      // its rows. Tests that have not run, are switched off, or belong to a stopped service are
      // not counted as down.
      if (!e.f.PARENT_GUID.empty() &&
          TestStateWordKind(view.monitoring, e.f.ACTIVE, e.f.LAST_TESTED, e.status) == StateWordKind::kDown)
        ++folderDown[e.f.PARENT_GUID];
      e.measured = ShownMeasurement(e.f.COMM_TYPE, e.f.LAST_TESTED, measured[i], e.f.RESULT_VALUE);
      if (cols.availability) e.availability = availability(e.f);
    }
    byGuid[e.f.GUID] = &e;  // the last record of a GUID, like TestList::FindLast
  }
  std::vector<const Entry*> top, children;
  const Entry* expanded = nullptr;
  // A second pass is needed because a folder may come before its tests in the snapshot; its state
  // is known only once all records have been read.
  for (Entry& e : entries) {
    if (e.folder) {
      const auto it = folderStatus.find(e.f.GUID);
      e.status = it == folderStatus.end() ? -1 : it->second;
      if (const auto down = folderDown.find(e.f.GUID); down != folderDown.end()) e.down = down->second;
    }
    // Entries inside folders that are not open go into neither list and get no row, though they
    // have already counted towards their folder.
    if (e.f.PARENT_GUID.empty()) top.push_back(&e);
    else if (!view.topItem.empty() && e.f.PARENT_GUID == view.topItem) children.push_back(&e);
    if (e.folder && !view.topItem.empty() && e.f.GUID == view.topItem) expanded = &e;
  }
  // Both lists use the same order, so the tests in the open folder are sorted like those at the
  // top level.
  const auto order = ListOrder(view.sortKey);
  MergeSortWith<const Entry*>(top, order);
  MergeSortWith<const Entry*>(children, order);

  // The heading links ask for the other direction of the sorted column, the "A" form elsewhere.
  std::string direction = "AAAA";
  if (view.sortGiven) {
    const char column = view.sortKey[0];
    // One letter per sortable column, everything outside 1 to 3 sharing the last. With the key
    // "2A" the index is 1 and the direction becomes "ADAA", so the address heading asks for the D
    // form next; with "2D" it goes back to "AAAA".
    const int index = column >= '1' && column <= '3' ? column - '1' : 3;
    direction[static_cast<std::size_t>(index)] = view.sortKey.size() > 1 && view.sortKey[1] == 'A' ? 'D' : 'A';
  }
  // Must be put in before the sort replacements below, because the header brings the tags they
  // look for.
  ReplaceTag(page, "<%CONNECTION_LIST_HEADER%>", ListHeader(cols));
  const Html headingQuery =
      "&topitem=" + UrlQueryHtml(view.requestTopItem) + "&selecteditem=" + UrlQueryHtml(view.requestSelectedItem);
  for (int i = 0; i < 4; ++i) {
    const Html sortDirection = direction[i] == 'A' ? Html("A") : Html("D");
    // The replacement also carries the current folder and selection, so sorting by another column
    // does not lose them.
    ReplaceTag(page, "<%SORT_BY_" + std::to_string(i + 1) + "%>", sortDirection + headingQuery);
  }
  SetSortIndicators(page, view.sortKey);

  const Entry* selected = nullptr;
  if (!view.selectedItem.empty()) {
    // A GUID that no longer exists leaves nothing selected; the first entry is taken only when no
    // selection was given at all. A selected test inside a closed folder still fills the pane,
    // although no row is marked.
    if (const auto it = byGuid.find(view.selectedItem); it != byGuid.end()) selected = it->second;
  } else if (!top.empty()) {
    selected = top.front();
  }

  ListBuilder list(view, cols, selected);
  if (top.empty()) list.Empty();
  for (const Entry* e : top) {
    if (!e->folder) {
      list.Test(*e, false);
      continue;
    }
    // Compared by address, so just one row is drawn open even if two records share a GUID.
    list.Folder(*e, e == expanded);
    if (e == expanded) {
      for (const Entry* child : children) {
        // Folders inside the open folder are listed closed; their own contents are not drawn here.
        if (child->folder) list.Folder(*child, false);
        else list.Test(*child, true);
      }
    }
  }
  // The rows go in last: with 1,000 rows the page is about a megabyte, and every substitution after
  // them would search and move it again. The result is the same as in the page's order because the
  // rows hold no tag (every value in them is escaped, so "<%" cannot occur).
  Html rows = list.Take();
  // The open page changes itself in place from "/status.json" (library/live.js); the reload is left
  // for browsers without scripts.
  ReplaceTag(page, "<%AUTO_REFRESH%>",
             settings.RefreshBrowser ? Html("<noscript><META HTTP-EQUIV=\"REFRESH\" CONTENT=\"60\"></noscript>") : Html(" "));
  ReplaceTag(page, "<%LIVE_INTERVAL%>", Html::Number(kLiveIntervalSeconds));
  // Left empty for a folder or no selection, as only a test has live details to follow.
  ReplaceTag(page, "<%SELECTED_GUID%>", selected && !selected->folder ? Html::Escape(selected->f.GUID) : Html());
  ReplaceTag(page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(page, "<%NEW_CONNECTION%>",
             selected ? "?FROM_MAIN=TRUE&selecteditem=" + UrlQueryHtml(selected->f.GUID) : Html("?FROM_MAIN=TRUE"));
  // Here selected is either a folder or null, and OtherDetails tells the two apart by that.
  if (selected && !selected->folder) TestDetails(context, request, page, view, *selected);
  else OtherDetails(page, view, selected);
  ReplaceTag(page, "<%CONNECTION_LIST%>", rows);
  FinishPage(request, response, page);
}

}  // namespace orl
