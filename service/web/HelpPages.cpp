#include "service/web/HelpPages.h"

#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

void SendLinkedTemplate(const std::string& file, WebRequest& request, WebResponse& response) {
  auto page = LoadPageTemplate(file, response);
  if (!page) return;
  FillLinkTags(*page);
  FinishPage(request, response, *page);
}

}  // namespace

Html VisitUsLink() {
  return "<a href=\"" + Html::Escape(kMakerWebAddress) + "\" target=\"_blank\">" + Html::Escape(kMakerWebName) + "</a>";
}

Html EmailSupportLink() {
  return "<a href=\"mailto:" + Html::Escape(kSupportMailbox) + "\">" + Html::Escape(kSupportMailbox) + "</a>";
}

Html EmailInfoLink() {
  return "<a href=\"mailto:" + Html::Escape(kInfoMailbox) + "\">" + Html::Escape(kInfoMailbox) + "</a>";
}

Html DownloadClientLink() {
  return Html("<a class=\"downloadlink\" href=\"downloads/orlclient.exe\">download the Orbeline Client (916K)</a>");
}

void FillLinkTags(PageText& page) {
  ReplaceTag(page, "<%visit_us_link%>", VisitUsLink());
  ReplaceTag(page, "<%email_support_link%>", EmailSupportLink());
  ReplaceTag(page, "<%email_info_link%>", EmailInfoLink());
  ReplaceTag(page, "<%DOWNLOAD_CLIENT_LINK%>", DownloadClientLink());
}

void HelpPage(PageContext& context, WebRequest& request, WebResponse& response) {
  const ResolvedFile file = ResolveInsideFolder(context.TemplateFolder(), request.Path(), false);
  switch (file.result) {
    case FileLookup::kOutside:  // answered like a missing page: no hint which files exist outside
    case FileLookup::kMissing: SendMissingTemplatePage(response); return;
    case FileLookup::kFound: SendLinkedTemplate(file.path, request, response); return;
  }
}

void DownloadArea(PageContext& context, WebRequest& request, WebResponse& response) {
  SendLinkedTemplate(TemplateFile(context, "downloadarea.htm"), request, response);
}

}  // namespace orl
