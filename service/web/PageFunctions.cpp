/*
 * Turns template files into finished pages: a template is read into a PageText, its tags are
 * replaced one by one, and the text goes to the response. The substitution works on the page's own
 * text without a lock; the session's lock is taken only to set the body or redirect and to read or
 * store view state. Loading comes first, since it also sets the content type, and when it returns
 * nothing the response already holds the 404 page.
 */
#include "service/web/PageFunctions.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "service/http/HttpSession.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {

std::string TemplateFile(const PageContext& context, std::string_view name) {
  return context.TemplateFolder() + "/" + std::string(name);
}

std::optional<PageText> LoadPageTemplate(const std::string& fileName, WebResponse& response) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SendMissingTemplatePage(response);
    return std::nullopt;
  }
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  // Streaming a buffer that yields no characters sets the failbit of text, so an empty template
  // file ends in this exception too.
  if (!in || !(text << in.rdbuf()) || in.bad())
    throw std::runtime_error("Cannot read the template file " + fileName);
  PageText page = PageText::FromRaw(text.str());
  // Done before any tag is filled, so a user's value that contains the family name is inserted
  // later and stays as typed.
  ReplaceFamilyName(page);
  response.SetContentType(kPageContentType);
  return page;
}

void ReplaceFamilyName(PageText& page) { page.ReplaceAll(kFamilyName, kProductName); }

void ReplaceTag(PageText& page, std::string_view tag, const Html& markup) { page.ReplaceFirst(tag, markup.Str()); }
void ReplaceTag(PageText& page, std::string_view tag, HtmlLiteral markup) { page.ReplaceFirst(tag, markup.Markup()); }

void ReplaceTagText(PageText& page, std::string_view tag, std::string_view text) {
  // Escaping changes the angle brackets, so a value that spells out a page tag is not taken for
  // one by a later replacement.
  page.ReplaceFirst(tag, HtmlText(text));
}

Html BuildCommonMenu(bool monitoringOn) {
  Html menu;
  menu += "<div class=\"menuItemSep\"></div>\r\n";
  menu += "<a class=\"menuItem\" href=\"checkallnow\">Run All Tests Now</a>\r\n";
  menu += "<a class=\"menuItem\" href=\"toggleservice\">";
  menu += monitoringOn ? Html("Turn Off Monitoring") : Html("Turn On Monitoring");
  menu += "</a>\r\n";
  menu += "<a class=\"menuItem\" href=\"clearallchartdata\">Clear All Data</a>\r\n";
  return menu;
}

std::string SetSortIndicators(const std::string& text, std::string_view sortKey) {
  // The text is taken as it is (no line-form conversion): only the indicator tags change.
  static const char* const kTags[] = {"<%SORT_BY_INDICATOR_1%>", "<%SORT_BY_INDICATOR_2%>",
                                      "<%SORT_BY_INDICATOR_3%>", "<%SORT_BY_INDICATOR_4%>"};
  std::string out = text;
  auto replaceFirst = [&out](std::string_view tag, std::string_view value) {
    const std::size_t at = out.find(tag);
    if (at != std::string::npos) out.replace(at, tag.size(), value);
  };
  // The range check keeps the index within kTags: "3D" gives '3' - '1' = 2 and puts the down arrow
  // at the third tag. Any other key, such as "" or "5A", shows no arrow.
  if (sortKey.size() == 2 && sortKey[0] >= '1' && sortKey[0] <= '4' && (sortKey[1] == 'A' || sortKey[1] == 'D')) {
    replaceFirst(kTags[sortKey[0] - '1'], sortKey[1] == 'A' ? "&nbsp;<IMG SRC=\"images/indup.gif\" alt=\"sorted up\">"
                                                             : "&nbsp;<IMG SRC=\"images/inddown.gif\" alt=\"sorted down\">");
  }
  // Must follow the arrow: clearing first would leave no tag to put it in. The marked column's tag
  // is already gone, so its turn here finds nothing unless the text holds it twice.
  for (const char* tag : kTags) replaceFirst(tag, "");
  return out;
}

void SetSortIndicators(PageText& page, std::string_view sortKey) {
  page = PageText::FromRaw(SetSortIndicators(page.Text(), sortKey));  // the line form is kept
}

void SendMissingTemplatePage(WebResponse& response) {
  response.SetStatus(404);
  response.SetContentText(ErrorPageText(response.Reason()));
}

void SendUnknownTestPage(WebResponse& response) {
  response.SetStatus(404);
  response.SetContentType(kPageContentType);
  response.SetContentText(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Not Found</title>"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"library/default.css\"></head><body>"
      "<h1>Not Found</h1><p>No test has this identifier; it may have been removed.</p>"
      "<p><a href=\"main\">Back to the test list</a></p></body></html>");
}

void FinishPage(WebRequest& request, WebResponse& response, const PageText& page) {
  HttpSession& session = request.Session();
  std::lock_guard lock(session.Lock());
  response.SetContentText(page.Text());
}

void RedirectPage(WebRequest& request, WebResponse& response, const std::string& location) {
  HttpSession& session = request.Session();
  std::lock_guard lock(session.Lock());
  response.Redirect(location);
}

std::string ViewStateValue(WebRequest& request, const char* key) {
  const std::string param = request.Param(key);
  HttpSession& session = request.Session();
  std::lock_guard lock(session.Lock());
  // An empty parameter counts as absent, so a request can replace a stored value but cannot clear
  // it.
  if (!param.empty()) {
    session.SetValue(key, param);
    return param;
  }
  return session.Value(key);
}

}  // namespace orl
