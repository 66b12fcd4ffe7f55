#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/web/Html.h"
#include "service/web/PageText.h"

// The pieces every template page shares: loading a template, the product name, tag substitution,
// the common menu, the sort indicators, the missing-template page, the session's view state and
// finishing a page under the session lock. A page function runs on its request's thread:
//   auto page = LoadPageTemplate(TemplateFile(context, "about.orl"), response);
//   if (!page) return;
//   ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);  // markup: a literal or an Html value
//   ReplaceTagText(*page, "<%NAME%>", record.NAME);         // a user's or a peer's value: escaped
//   FinishPage(request, response, *page);
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

inline constexpr const char* kProductName = "Orbeline";
inline constexpr const char* kFamilyName = "Vantorel";
inline constexpr const char* kPageContentType = "text/HTML";

// Keys of the main page's view state in the session.
inline constexpr const char* kViewTopItem = "topitem";
inline constexpr const char* kViewSelectedItem = "selecteditem";
inline constexpr const char* kViewSortBy = "sortby";

// The path of a template file: the template folder, "/", the name.
std::string TemplateFile(const PageContext& context, std::string_view name);

// Reads a template file into its line form, replaces the family name and sets the content type
// "text/HTML". A file that does not exist (or is no regular file) gets the missing-template page
// and nullopt; the page function then does nothing else. Throws std::runtime_error when the file
// exists but cannot be read (the dispatcher answers 500).
std::optional<PageText> LoadPageTemplate(const std::string& fileName, WebResponse& response);

// Replaces every "Vantorel" by "Orbeline" (exact, case-sensitive).
void ReplaceFamilyName(PageText& page);

// Replaces the first occurrence of tag by markup, inserted as it is: an Html value (escaped text or
// markup the service builds) or a string literal. A plain string does not compile here; text goes
// through ReplaceTagText. A missing tag is no error.
void ReplaceTag(PageText& page, std::string_view tag, const Html& markup);
void ReplaceTag(PageText& page, std::string_view tag, HtmlLiteral markup);
// Replaces the first occurrence of tag by the HTML-escaped text: for every value that comes from a
// user or a monitored peer (names, addresses, error texts, entries of pick lists).
void ReplaceTagText(PageText& page, std::string_view tag, std::string_view text);

// The four lines of the common menu block, each ended by CR LF.
Html BuildCommonMenu(bool monitoringOn);

// Resolves the four sort indicator tags: the column that sortKey names ("1A" … "4D") shows the up
// ("A") or down ("D") arrow, the first remaining occurrence of each tag becomes empty.
std::string SetSortIndicators(const std::string& text, std::string_view sortKey);
void SetSortIndicators(PageText& page, std::string_view sortKey);

// Status 404 with the error page "Error" / "Not Found"; the content type stays as it is.
void SendMissingTemplatePage(WebResponse& response);

// Status 404 with a small page saying that no test has the GUID asked for, and a link back to the
// test list; the session is not touched.
void SendUnknownTestPage(WebResponse& response);

// Assigns the page text as the response body while the request's session is locked.
void FinishPage(WebRequest& request, WebResponse& response, const PageText& page);
// Sets a redirect (status 302, relative location) while the request's session is locked.
void RedirectPage(WebRequest& request, WebResponse& response, const std::string& location);

// A view-state value: the request parameter of that name when it is not empty (it is then stored in
// the session), otherwise the value stored in the session. Locks the session itself.
std::string ViewStateValue(WebRequest& request, const char* key);

}  // namespace orl
