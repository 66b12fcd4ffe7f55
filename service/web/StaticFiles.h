#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/http/HttpAnswer.h"

// The plain file route of the web interface: files of the template folder by request path, with a
// real boundary check (the canonical path, symlinks resolved, must lie inside the canonical
// template folder). Any request thread.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

enum class FileLookup { kFound, kOutside, kMissing };

struct ResolvedFile {
  FileLookup result = FileLookup::kMissing;
  std::string path;       // the canonical path of the file found (kFound) or refused (kOutside)
  std::uint64_t size = 0;  // its length (kFound)
};

// Resolves a request path ("/images/a.gif"; "\" counts as "/") below folder: "." and ".." and
// symlinks are resolved to the canonical path. A directory means its "index.html", else its
// "index.htm" (only when directoryIndex). A name that does not exist as written is looked up once
// more without regard to letter case, component by component (pages and links written on systems
// that ignore case keep working). kOutside when the canonical path of an existing file lies outside
// the canonical folder; kMissing when there is no such regular file.
ResolvedFile ResolveInsideFolder(const std::string& folder, const std::string& requestPath, bool directoryIndex);

// The answer for a file: HEAD gets status 200, the content type and the length without a body,
// other methods the file itself.
void SendFoundFile(const WebRequest& request, WebResponse& response, const ResolvedFile& file,
                   const std::string& contentType);

// Serves the request path from the template folder: the file, or 404 "Not Found" for a missing file
// and equally for a path that leads outside (existing or not, the answer is the same).
void ServeStaticFile(PageContext& context, WebRequest& request, WebResponse& response);

// The answer ServeStaticFile gives for the request path (URL-decoded) and method, when the path
// names a regular file of the folder as written, through no symbolic link and never above the folder,
// and the system can resolve it from what it has in memory: one open, nothing read from disk to find
// it, no folder listed. finish turns the response (status, content type, the length for HEAD) into
// the answer; the opened file is then set on it for other methods. Nothing in every other case
// (missing, another letter case, a link, a folder, a path that leaves the folder): ServeStaticFile
// decides those. Any thread.
std::optional<HttpAnswer> AnswerStaticFileByExactName(PageContext& context, const std::string& method,
                                                      const std::string& path,
                                                      const std::function<HttpAnswer(WebResponse&)>& finish);

// Status 403 with the access-denied page.
void SendAccessDenied(WebResponse& response);
// Status 404 with the "Not Found" error page.
void SendNotFound(WebResponse& response);

}  // namespace orl
