/*
 * Serves the help pages and the download area from template files. HelpPage first resolves the
 * request path inside the template folder, while DownloadArea uses a fixed file name. Both then go
 * through SendLinkedTemplate, which loads the file, fills the link tags and finishes the page.
 */
#include "service/web/HelpPages.h"

#include <filesystem>
#include <system_error>

#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/StaticFiles.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

void SendLinkedTemplate(const PageContext& context, const std::string& file, WebRequest& request,
                        WebResponse& response) {
  auto page = LoadPageTemplate(file, response);
  if (!page) return;
  FillLinkTags(*page, context.TemplateFolder());
  FinishPage(request, response, *page);
}

}  // namespace

Html VisitUsLink() { return Html("<a href=\"/help/VTP.htm\">Orbeline Help</a>"); }

Html EmailSupportLink() { return Html("<a href=\"/help/tests.htm\">Help on tests</a>"); }

Html EmailInfoLink() { return Html("<a href=\"/about\">About Orbeline</a>"); }

std::string DownloadSizeText(std::uintmax_t bytes) {
  constexpr std::uintmax_t kKilo = 1024, kMega = 1024 * 1024;
  // Rounding up means that a single byte shows as "1K", and a size just under one megabyte as
  // "1024K".
  if (bytes < kMega) return std::to_string((bytes + kKilo - 1) / kKilo) + "K";
  // Counts tenths of a megabyte, rounded to the nearest: 1400000 bytes give 13, shown as "1.3M".
  const std::uintmax_t tenths = (bytes * 10 + kMega / 2) / kMega;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "M";
}

Html DownloadClientLink(const std::string& templateFolder) {
  const Html missing("<span class=\"downloadmissing\">The Orbeline Client is not available on this server.</span>");
  const std::filesystem::path file = std::filesystem::path(templateFolder) / "downloads" / "orlclient.exe";
  std::error_code error;
  // The error_code form does not throw for a file system error, so an unreadable path counts as
  // missing.
  if (!std::filesystem::is_regular_file(file, error)) return missing;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // The file can vanish between the two calls, so the size query needs its own check.
  if (error) return missing;
  return "<a class=\"downloadlink\" href=\"downloads/orlclient.exe\">download the Orbeline Client (" +
         Html::Escape(DownloadSizeText(size)) + ")</a>";
}

void FillLinkTags(PageText& page, const std::string& templateFolder) {
  ReplaceTag(page, "<%visit_us_link%>", VisitUsLink());
  ReplaceTag(page, "<%email_support_link%>", EmailSupportLink());
  ReplaceTag(page, "<%email_info_link%>", EmailInfoLink());
  // The file is looked up each time a page is filled, so a replaced or removed client shows at
  // once.
  ReplaceTag(page, "<%DOWNLOAD_CLIENT_LINK%>", DownloadClientLink(templateFolder));
}

void HelpPage(PageContext& context, WebRequest& request, WebResponse& response) {
  const ResolvedFile file = ResolveInsideFolder(context.TemplateFolder(), request.Path(), false);
  switch (file.result) {
    case FileLookup::kOutside:  // answered like a missing page: no hint which files exist outside
    case FileLookup::kMissing: SendMissingTemplatePage(response); return;
    case FileLookup::kFound: SendLinkedTemplate(context, file.path, request, response); return;
  }
}

void DownloadArea(PageContext& context, WebRequest& request, WebResponse& response) {
  SendLinkedTemplate(context, TemplateFile(context, "downloadarea.htm"), request, response);
}

}  // namespace orl
