/*
 * Builds the pop-ups in which a user picks a server, event log, service, performance name or
 * auto-field for the form in the opener window. The type and target numbers of the request choose
 * a PickerChoice, which fixes both the list and the form field to fill. The entries are then read,
 * for a machine's own lists under a chosen account, and BuildPickerPage renders them as links. A
 * clicked link runs the page's clickout script, which writes to the opener's form and closes the
 * pop-up. A list that fails to read is shown as empty, not as an error page.
 */
#include "service/web/PickerPages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/ServiceManager.h"
#include "common/TestKind.h"
#include "common/Text.h"
#include "service/core/TServerConnection.h"
#include "service/core/TTestAction.h"
#include "service/http/HttpSession.h"
#include "service/engine/TestList.h"
#include "service/platform/ListPerformanceNames.h"
#include "service/platform/MachineInventory.h"
#include "service/platform/MachineLists.h"
#include "service/platform/ScopedLogOn.h"
#include "service/platform/ServiceLists.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PasswordField.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr HtmlLiteral kEolHtml = "\r\n";

// The pop-ups are generated text in UTF-8 without a template that could name its character set.
constexpr const char* kPickerContentType = "text/html; charset=utf-8";

constexpr const char* kServersHelp = "Click on the computer you want in the list below.";
constexpr const char* kEventLogsHelp = "Click on the event log you want in the list below.";
// The bold markup has to reach the browser as markup, so the help texts travel as HtmlLiteral and
// are not escaped.
constexpr const char* kServicesHelp =
    "Click on the service you want to monitor in the list below.  If no services are found, try setting the "
    "<b>log on as</b> and <b>password</b> fields in the test information to an account that would have access "
    "to the server on which you want to monitor.";
constexpr const char* kObjectsHelp =
    "Click on a performance object in the list below.  If no performance objects are found, try setting the "
    "<b>log on as</b> and <b>password</b> fields in the test information to an account that would have access "
    "to the server on which you want to monitor.";
constexpr const char* kInstancesHelp =
    "Click on a performance instance in the list below.  If no performance instances are found, there might not "
    "be any for the object you have defined, or you might not have a performance object selected.";
constexpr const char* kCountersHelp =
    "Click on a performance counter in the list below.  If no performance counters are found, make sure that you "
    "have a performance object selected before you try to find a counter.";
constexpr const char* kAutoFieldsHelp =
    "Choose a variable from the list below to insert into your message or log.  A tag will be inserted into your "
    "text that will be replaced with a real value at the time the action occurs.";

// Title, instruction line and the text of an empty list.
struct ListTexts {
  HtmlLiteral title;
  HtmlLiteral help;
  HtmlLiteral empty;
};

// For kNone all three texts are null, and BuildPickerPage takes the null title as the sign to draw
// no rows at all. The auto-fields can do with a blank empty text because their table is fixed and
// has entries.
ListTexts TextsOf(PickerList list) {
  switch (list) {
    case PickerList::kServers: return {"Find A Server", kServersHelp, "no servers found."};
    case PickerList::kEventLogs: return {"Find An Event Log", kEventLogsHelp, "no event logs found."};
    case PickerList::kServices:
      return {"Find A Service", kServicesHelp, "could not connect to remote machine."};
    case PickerList::kPerformanceObjects:
      return {"Find A Performance Object", kObjectsHelp, "could not connect to remote machine."};
    case PickerList::kPerformanceInstances: return {"Find A Performance Instance", kInstancesHelp, "no items found."};
    case PickerList::kPerformanceCounters: return {"Find A Performance Counter", kCountersHelp, "no items found."};
    case PickerList::kAutoFields: return {"Insert An Auto-field", kAutoFieldsHelp, ""};
    case PickerList::kNone: break;
  }
  return {nullptr, nullptr, nullptr};
}

// A decimal integer (blanks around allowed); 0 when the text is not one or does not fit.
int NumberOrZero(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return 0;
  // strtol sets errno on overflow but does not reset it on success, so a value left by an earlier
  // call would otherwise read as a failure here.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  // Trailing text makes the whole value invalid: "12x" stops at "x" and gives 0, not 12. The INT
  // limits matter where long is wider than int: 3000000000 fits such a long but gives 0 here
  // instead of being cut down by the cast.
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

// The link that hands value to the opener: a javascript: URL inside an HTML attribute. The value is
// escaped for the script string; "%" is escaped too, because the browser percent-decodes the URL
// before it runs it; then the escaped value is escaped for the attribute (the fixed parts around it
// need no escaping in a double-quoted attribute).
Html ClickoutHref(const std::string& value) {
  std::string js;
  // "% Processor Time" becomes "\x25 Processor Time": the browser's URL decoding finds no percent
  // sign, and the script then reads \x25 as "%". Left alone, a "%20" inside a name would arrive as
  // a blank. The replacement runs after JsText, so its backslash is not escaped a second time.
  for (const char c : JsText(value)) {
    if (c == '%') js += "\\x25";
    else js += c;
  }
  return HtmlLiteral("javascript:clickout('") + Html::Escape(js) + HtmlLiteral("')");
}

// One row of the three-column table, with spacer cells at both sides. The middle is inserted as it
// stands, so text has to be escaped before it gets here.
Html Row(const Html& middle, bool formTextLeft = false) {
  const Html cell = formTextLeft ? Html(HtmlLiteral("<TD class=\"formtextleft\">")) : Html(HtmlLiteral("<TD>"));
  return HtmlLiteral("<TR><TD>&nbsp;</TD>") + cell + middle + HtmlLiteral("</TD><TD>&nbsp;</TD></TR>") + kEolHtml;
}

// What is handed to the opener and what is shown are separate: an auto-field shows its description
// but hands over its tag. The value is passed raw because ClickoutHref does its own escaping.
Html LinkRow(const std::string& value, const Html& text) {
  return Row(HtmlLiteral("<A HREF=\"") + ClickoutHref(value) + HtmlLiteral("\">") + text + HtmlLiteral("</A>"), true);
}

bool Blank(const std::string& s) { return Trim(s).empty(); }

// The account a machine's list is read under: the one of the form, or (when its user name is empty)
// the default account of the settings.
struct Account {
  std::string user, password;
};

Account PickerAccount(PageContext& context, const WebRequest& request, const std::string& storedPassword) {
  const std::string user = request.Param("getUsername");
  // User name and password are taken as a pair from one source. The stored password counts only
  // when the form posts the placeholder; with an empty user name it is ignored and the default
  // account applies.
  if (!user.empty()) return {user, PostedPassword(request.Param("getPassword"), storedPassword)};
  const TSettings settings = context.Settings();
  return {settings.DefaultLogOnAs, settings.DefaultLogOnAsPassword};
}

// Reads the list of a machine under the account; the switch ends whatever the listing does.
std::vector<std::string> ReadMachineList(PageContext& context, PickerList list, const std::string& machine,
                                         const std::string& object, const Account& account) {
  // A reader that is null leaves the entries empty, so the page then shows the list's own text for
  // an empty list.
  const MachineLists& lists = context.Lists();
  std::vector<std::string> entries;
  try {
    // Declared outside the condition so that the account switch, when there is one, lasts through
    // the listing below. Leaving the try block ends it, also by an exception, before the handler
    // runs.
    std::optional<ScopedLogOn> logOn;
    if (lists.accounts && !Blank(account.user)) logOn.emplace(*lists.accounts, account.user, account.password);
    switch (list) {
      case PickerList::kEventLogs:
        if (lists.inventory) lists.inventory->ListEventLogs(machine, entries);
        break;
      case PickerList::kServices:
        if (lists.services) ListServiceDisplayNames(*lists.services, machine, entries);
        break;
      case PickerList::kPerformanceObjects:
        // The two flags select what is listed: neither for objects, the second for instances, the
        // first for counters. Listing the objects needs no object name, hence the empty text.
        if (lists.performance) ListPerformanceNames(*lists.performance, machine, "", false, false, entries);
        break;
      case PickerList::kPerformanceInstances:
        if (lists.performance) ListPerformanceNames(*lists.performance, machine, object, false, true, entries);
        break;
      case PickerList::kPerformanceCounters:
        if (lists.performance) ListPerformanceNames(*lists.performance, machine, object, true, false, entries);
        break;
      default: break;
    }
  } catch (...) {
    // A list that cannot be read is shown empty.
    entries.clear();
  }
  return entries;
}

std::vector<std::string> ReadServers(PageContext& context) {
  std::vector<std::string> entries;
  try {
    // No account is involved here, unlike in ReadMachineList, because the server list is not asked
    // of a chosen machine.
    if (context.Lists().inventory) context.Lists().inventory->ListServers(entries);
  } catch (...) {
    // Drops anything gathered before the failure, so a partial list is not shown as if it were
    // complete.
    entries.clear();
  }
  return entries;
}

void SendPicker(WebRequest& request, WebResponse& response, const PickerChoice& choice,
                const std::vector<std::string>& entries) {
  // The page is built before the lock is taken, so a long list does not keep the session's other
  // requests waiting.
  std::string body = BuildPickerPage(choice, entries).Str();
  HttpSession& session = request.Session();
  std::lock_guard lock(session.Lock());
  response.SetContentType(kPickerContentType);
  response.SetContentText(std::move(body));
}

std::string StoredTestPassword(PageContext& context, const std::string& guid) {
  if (guid.empty()) return {};
  // An unknown GUID gives an empty text, and a posted placeholder then means an empty password.
  const auto test = context.Tests().FindLast(guid);
  return test ? test->Read([](const TestFields& t) { return t.PASSWORD; }) : std::string();
}

// The request names only the action, not the test it belongs to, so the actions of the tests are
// searched one after another until the first match.
std::string StoredActionPassword(PageContext& context, const std::string& guid) {
  if (guid.empty()) return {};
  for (const auto& test : context.Tests().Snapshot())
    for (const auto& action : test->Actions())
      if (action->Read([&](const ActionFields& a) { return a.GUID == guid; }))
        return action->Read([](const ActionFields& a) { return a.PASSWORD; });
  return {};
}

}  // namespace

const std::vector<AutoField>& AutoFields() {
  // Initialised once, even when several request threads arrive here first together, and constant
  // afterwards, so the returned reference stays valid for later callers.
  static const std::vector<AutoField> fields = {
      {"<%TEST_NAME%>", "Insert the test name"},
      {"<%TEST_TIME%>", "Insert the time the test occured"},
      {"<%TEST_TYPE%>", "Insert the type of test"},
      {"<%TEST_STATUS%>", "Insert the test status"},
      {"<%TEST_UPTIME%>", "Insert the test uptime"},
      {"<%TEST_ERROR_DETAILS%>", "Insert the details of the last error"},
      {"<%REPEAT_COUNT%>", "Insert the repeat count of the action"},
  };
  return fields;
}

PickerChoice TestPickerChoice(int kind, int target) {
  switch (KindOf(kind)) {
    case TestKind::kEventLog:
      // For this kind and the next, every target other than 0 means the second list, so target 1
      // and target 7 both open the event logs.
      return target == 0 ? PickerChoice{PickerList::kServers, "ADDRESS"} : PickerChoice{PickerList::kEventLogs, "EVENT_LOG"};
    case TestKind::kServiceStatus:
      return target == 0 ? PickerChoice{PickerList::kServers, "ADDRESS"} : PickerChoice{PickerList::kServices, "PORT"};
    case TestKind::kOracleTcp:
    case TestKind::kSqlServerTcp:
      // These kinds offer only the server list; another target gives a page without rows.
      return target == 0 ? PickerChoice{PickerList::kServers, "ADDRESS"} : PickerChoice{PickerList::kNone, "ADDRESS"};
    case TestKind::kPerformanceMonitor:
      switch (target) {
        case 0: return {PickerList::kServers, "ADDRESS"};
        // The chosen object is written to the form's PORT field, and TestPicker in turn passes
        // getPort as the object whose instances or counters are listed.
        case 1: return {PickerList::kPerformanceObjects, "PORT"};
        case 2: return {PickerList::kPerformanceInstances, "PERF_INSTANCE"};
        case 3: return {PickerList::kPerformanceCounters, "PERF_COUNTER"};
        default: return {};
      }
    default: return {};
  }
}

PickerChoice ActionPickerChoice(int actionType, int target) {
  switch (static_cast<ActionType>(actionType)) {
    case ActionType::kRebootMachine:
      return target == 0 ? PickerChoice{PickerList::kServers, "TARGET"} : PickerChoice{PickerList::kNone, "TARGET"};
    case ActionType::kRestartService:
      return target == 0 ? PickerChoice{PickerList::kServers, "TARGET"} : PickerChoice{PickerList::kServices, "DETAIL2"};
    default:
      // The true at the end is the append flag: a picked tag is added after the text already in
      // DETAIL instead of replacing it.
      return target == 2 ? PickerChoice{PickerList::kAutoFields, "DETAIL", true}
                         : PickerChoice{PickerList::kNone, "DETAIL", true};
  }
}

Html BuildPickerPage(const PickerChoice& choice, const std::vector<std::string>& entries) {
  Html out;
  // Takes only fixed markup. Whatever comes from a list is added through Row and LinkRow as Html.
  auto line = [&out](HtmlLiteral markup) {
    out += markup;
    out += kEolHtml;
  };
  line("<HTML>");
  line("<LINK REL=\"stylesheet\" type=\"text/css\" href=\"library/default.css\">");
  line("<HEAD>");
  line("<SCRIPT ID=clientEventHandlersJS LANGUAGE=javascript>");
  line("");
  line("function clickout(retval) {");
  // With append set the script names DETAIL itself and choice.field is not consulted. Without
  // append and without a field, clickout only closes the window.
  if (choice.append) {
    line(" window.opener.document.mainform.DETAIL.value = window.opener.document.mainform.DETAIL.value + retval;");
  } else if (!choice.field.empty()) {
    // The field name comes from the fixed table of choices (TestPickerChoice, ActionPickerChoice),
    // never from the request.
    out += HtmlLiteral(" window.opener.document.mainform.") + Html::FromTemplate(choice.field) +
           HtmlLiteral(".value = retval;") + kEolHtml;
  }
  line(" window.close();");
  line("}");
  line("");
  line("</SCRIPT>");
  line("</HEAD>");
  line("<body align=\"center\" link=\"#ffffff\" vlink=\"#ffffff\" alink=\"#000000\" topmargin=\"0\" leftmargin=\"0\">");
  line("");
  line("<TABLE width=\"100%\" class=\"editform\">");

  const ListTexts texts = TextsOf(choice.list);
  if (texts.title.Markup()) {
    out += Row(HtmlLiteral("<B>") + Html(texts.title) + HtmlLiteral("</B>"));
    line("<TR><TD><IMG SRC=\"images/1ph.gif\" width=\"1\" height=\"1\"></TD>"
         "<TD class=\"testlisttitle\"><IMG SRC=\"images/1ph.gif\" width=\"1\" height=\"1\"></TD>"
         "<TD><IMG SRC=\"images/1ph.gif\" width=\"1\" height=\"1\"></TD></TR>");
    out += Row(texts.help);

    std::size_t shown = 0;
    // The auto-fields come from their own table and entries is ignored, which is why the callers
    // read nothing for that list.
    if (choice.list == PickerList::kAutoFields) {
      for (const AutoField& f : AutoFields()) out += LinkRow(f.tag, Html::Escape(f.text));
      shown = AutoFields().size();
    } else {
      // Each entry is escaped twice over, separately: raw into LinkRow for the script string, and
      // HTML-escaped for the visible text.
      for (const std::string& entry : entries) out += LinkRow(entry, Html::Escape(entry));
      shown = entries.size();
    }
    // Counts the rows of either source, so a list without entries gets its explanation and a
    // closing link instead of a blank table.
    if (shown > 0) {
      line("<TR><TD colspan=\"3\">&nbsp;</TD></TR>");
      out += LinkRow("", HtmlLiteral("<I>click here to cancel</I>"));
    } else {
      out += Row(HtmlLiteral("<B>") + Html(texts.empty) + HtmlLiteral("</B><BR>") + kEolHtml + HtmlLiteral("<A HREF=\"") +
                     ClickoutHref("") + HtmlLiteral("\">click here to close</A>"),
                 true);
    }
  }

  line("</TABLE>");
  line("");
  line("</BODY>");
  line("</HTML>");
  return out;
}

void TestPicker(PageContext& context, WebRequest& request, WebResponse& response) {
  // Text that is not a number counts as 0, which is the server list for the kinds that have one.
  // For a performance monitor, target "3" gives kPerformanceCounters and PERF_COUNTER, so a click
  // fills that field of the opener's form.
  const PickerChoice choice =
      TestPickerChoice(NumberOrZero(request.Param("getType")), NumberOrZero(request.Param("getTarget")));
  std::vector<std::string> entries;
  // Servers are read without an account, so the stored password is looked up only for the lists of
  // a machine.
  if (choice.list == PickerList::kServers) {
    entries = ReadServers(context);
  } else if (choice.list != PickerList::kNone) {
    const Account account = PickerAccount(context, request, StoredTestPassword(context, request.Param("GUID")));
    // getPort matters only to the instance and counter lists; ReadMachineList does not use the
    // object for the others.
    entries = ReadMachineList(context, choice.list, request.Param("getAddress"), request.Param("getPort"), account);
  }
  SendPicker(request, response, choice, entries);
}

void ActionPicker(PageContext& context, WebRequest& request, WebResponse& response) {
  const PickerChoice choice =
      ActionPickerChoice(NumberOrZero(request.Param("getType")), NumberOrZero(request.Param("getTarget")));
  std::vector<std::string> entries;
  if (choice.list == PickerList::kServers) {
    // Only servers and services need reading here. For auto-fields and for no list the entries
    // stay empty, and BuildPickerPage does the rest.
    entries = ReadServers(context);
  } else if (choice.list == PickerList::kServices) {
    const Account account = PickerAccount(context, request, StoredActionPassword(context, request.Param("GUID")));
    // In the action form the machine's name arrives as getPassField1. The object is empty because
    // a service list has no use for one.
    entries = ReadMachineList(context, choice.list, request.Param("getPassField1"), "", account);
  }
  SendPicker(request, response, choice, entries);
}

}  // namespace orl
