#pragma once

#include <cstdint>
#include <string>

#include "service/web/Html.h"

// The help pages below "/help/" and the client download area: template files of the page folder
// with their links filled in. Every link leads to a page of this service (absolute paths, so they
// work from "/about" and from "/help/…" alike). Any request thread.
namespace orl {

class PageText;
class PageContext;
class WebRequest;
class WebResponse;

// The anchors of the link tags: the help contents ("/help/VTP.htm"), the help on tests and their
// checks ("/help/tests.htm") and the about page ("/about").
Html VisitUsLink();
Html EmailSupportLink();
Html EmailInfoLink();

// The size of a download for its link: whole kilobytes (1024 bytes, rounded up) as "54K" below one
// megabyte, else megabytes with one decimal as "1.3M".
std::string DownloadSizeText(std::uintmax_t bytes);

// The client download's link with the real size of the file downloads/orlclient.exe in the template
// folder (templateFolder ends with "/"); a note that the client is not available on this server,
// and no link, when there is no such regular file.
Html DownloadClientLink(const std::string& templateFolder);

// Fills "<%visit_us_link%>", "<%email_support_link%>", "<%email_info_link%>" and
// "<%DOWNLOAD_CLIENT_LINK%>" (first occurrence each).
void FillLinkTags(PageText& page, const std::string& templateFolder);

// "/help/…htm…": the file that the request path names inside the page folder (confined to it like
// the plain file route: 403 for a path that leads outside), loaded as a template with its links;
// the missing-template page when there is no such file.
void HelpPage(PageContext& context, WebRequest& request, WebResponse& response);

// "/downloadarea": the template "downloadarea.htm" with its links.
void DownloadArea(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
