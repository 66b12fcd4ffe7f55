#include "service/web/HelpPages.h"

#include "service/engine/TVTKernel.h"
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

std::string VisitUsLink() {
  return std::string("<a href=\"") + kMakerWebAddress + "\" target=\"_blank\">" + kMakerWebName + "</a>";
}

std::string EmailSupportLink() {
  return std::string("<a href=\"mailto:") + kSupportMailbox + "\">" + kSupportMailbox + "</a>";
}

std::string EmailInfoLink() { return std::string("<a href=\"mailto:") + kInfoMailbox + "\">" + kInfoMailbox + "</a>"; }

std::string DownloadClientLink() {
  return "<a class=\"downloadlink\" href=\"downloads/orlclient.exe\">download the Orbeline Client (916K)</a>";
}

void FillLinkTags(PageText& page) {
  ReplaceTag(page, "<%visit_us_link%>", VisitUsLink());
  ReplaceTag(page, "<%email_support_link%>", EmailSupportLink());
  ReplaceTag(page, "<%email_info_link%>", EmailInfoLink());
  ReplaceTag(page, "<%DOWNLOAD_CLIENT_LINK%>", DownloadClientLink());
}

void HelpPage(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  const ResolvedFile file = ResolveInsideFolder(kernel.TemplateFolder(), request.Path(), false);
  switch (file.result) {
    case FileLookup::kOutside:  // answered like a missing page: no hint which files exist outside
    case FileLookup::kMissing: SendMissingTemplatePage(response); return;
    case FileLookup::kFound: SendLinkedTemplate(file.path, request, response); return;
  }
}

void DownloadArea(TVTKernel& kernel, WebRequest& request, WebResponse& response) {
  SendLinkedTemplate(TemplateFile(kernel, "downloadarea.htm"), request, response);
}

}  // namespace orl
