#pragma once

#include "service/web/Html.h"

// The help pages below "/help/" and the client download area: template files of the page folder
// with the maker's links filled in. Any request thread.
namespace orl {

class PageText;
class PageContext;
class WebRequest;
class WebResponse;

// The maker's addresses behind the link tags.
inline constexpr const char* kMakerWebAddress = "https://www.example.com/orbeline/";
inline constexpr const char* kMakerWebName = "www.example.com";
inline constexpr const char* kSupportMailbox = "support@example.com";
inline constexpr const char* kInfoMailbox = "info@example.com";

// The anchors of the link tags.
Html VisitUsLink();
Html EmailSupportLink();
Html EmailInfoLink();
Html DownloadClientLink();

// Fills "<%visit_us_link%>", "<%email_support_link%>", "<%email_info_link%>" and
// "<%DOWNLOAD_CLIENT_LINK%>" (first occurrence each).
void FillLinkTags(PageText& page);

// "/help/…htm…": the file that the request path names inside the page folder (confined to it like
// the plain file route: 403 for a path that leads outside), loaded as a template with its links;
// the missing-template page when there is no such file.
void HelpPage(PageContext& context, WebRequest& request, WebResponse& response);

// "/downloadarea": the template "downloadarea.htm" with its links.
void DownloadArea(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
