/*
 * Maps request paths to regular files below a folder and turns the outcome into a response.
 * ResolveInsideFolder works by name: it makes root and target canonical, compares the two as text,
 * and lists folders when a name exists only in another letter case. AnswerStaticFileByExactName
 * instead lets the kernel walk the path once with openat2 and keeps the descriptor it gets. It
 * returns nothing whenever it cannot settle a request, so its caller has to fall back on
 * ServeStaticFile. Nothing is kept between calls.
 */
#include "service/web/StaticFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "service/web/PageContext.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

#include "common/Text.h"

namespace orl {
namespace {

// With a null buffer realpath allocates the result with malloc, hence std::free as the deleter. A
// missing path, a link loop or a folder that may not be searched all give null, which callers
// treat as "not there".
std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Both paths must be canonical. The separator test keeps sibling folders out: below "/srv/web",
// "/srv/web/a.gif" passes, but in "/srv/website/a.gif" the character after the prefix is "s". A
// folder of "/" already ends in the separator, so the next character is not asked for.
bool Inside(const std::string& canonical, const std::string& folder) {
  return canonical == folder || (canonical.size() > folder.size() && canonical.compare(0, folder.size(), folder) == 0 &&
                                 (folder.back() == '/' || canonical[folder.size()] == '/'));
}

// Empty parts are dropped: "/images//a.gif" gives "images" and "a.gif", and "/" gives no parts,
// for which FindIgnoringCase returns the base itself.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

// The path below base whose components match parts without regard to case; an exact match is
// preferred, then the first matching entry in name order. Paths with "." or ".." are not looked up.
std::optional<std::string> FindIgnoringCase(const std::string& base, const std::vector<std::string>& parts) {
  std::string current = base;
  for (const auto& part : parts) {
    // The lstat below would accept ".." as an existing name and let current climb above base.
    if (part == "." || part == "..") return std::nullopt;
    const std::string exact = current + "/" + part;
    struct stat st {};
    // A folder is listed only for a component that does not exist as written: for "/Images/a.gif"
    // the root is listed, then "a.gif" is taken directly. lstat does not follow a link, so a
    // dangling one counts as an exact match and fails later in RealPath.
    if (::lstat(exact.c_str(), &st) == 0) {
      current = exact;
      continue;
    }
    DIR* dir = ::opendir(current.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && IEquals(name, part)) matches.push_back(name);
    }
    ::closedir(dir);
    if (matches.empty()) return std::nullopt;
    // readdir gives names in no particular order; sorting makes the choice repeatable, "A.GIF"
    // before "a.gif".
    std::sort(matches.begin(), matches.end());
    current += "/" + matches.front();
  }
  return current;
}

}  // namespace

ResolvedFile ResolveInsideFolder(const std::string& folder, const std::string& requestPath, bool directoryIndex) {
  // The result starts as kMissing, so each early return of out that sets nothing means "missing".
  ResolvedFile out;
  const auto root = RealPath(folder);
  if (!root) return out;
  std::string path = requestPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');

  std::optional<std::string> canonical = RealPath(*root + path);
  if (!canonical) {
    // The path found may lead through links, so it is made canonical again before the boundary
    // check.
    if (const auto found = FindIgnoringCase(*root, Components(path))) canonical = RealPath(*found);
  }
  if (!canonical) return out;
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) return out;
  if (!Inside(*canonical, *root)) {
    out.result = FileLookup::kOutside;
    out.path = *canonical;
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!directoryIndex) return out;
    std::optional<std::string> index;
    for (const char* name : {"index.html", "index.htm"}) {
      index = RealPath(*canonical + "/" + name);
      // This stat overwrites st with the index file's data, on which the regular-file test and the
      // size below rely. The reset after it leaves index empty when the stat failed.
      if (index && ::stat(index->c_str(), &st) == 0) break;
      index.reset();
    }
    if (!index) return out;
    // The index file can itself be a link out of the folder, so it needs its own check.
    if (!Inside(*index, *root)) {
      out.result = FileLookup::kOutside;
      out.path = *index;
      return out;
    }
    canonical = index;
  }
  if (!S_ISREG(st.st_mode)) return out;
  out.result = FileLookup::kFound;
  out.path = *canonical;
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

namespace {

// Needs a kFound result, since only then are both path and size filled. HEAD reports the size the
// lookup measured and never opens the file here.
void SendFoundFile(const std::string& method, WebResponse& response, const ResolvedFile& file,
                   const std::string& contentType) {
  response.SetStatus(200);
  response.SetContentType(contentType);
  if (method == "HEAD") response.SetHeadOnly(file.size);
  else response.SetFile(file.path);
}

void AnswerFileLookup(PageContext& context, const std::string& method, const ResolvedFile& file, WebResponse& response) {
  switch (file.result) {
    // A file outside the folder is answered like a missing one, so the answer tells nothing about
    // which files exist elsewhere on the machine.
    case FileLookup::kOutside:
    case FileLookup::kMissing: SendNotFound(response); return;
    // The type is asked for the canonical path, so a link is typed by its target and not by the
    // name requested.
    case FileLookup::kFound: SendFoundFile(method, response, file, context.GetMimeType(file.path)); return;
  }
}

}  // namespace

void SendFoundFile(const WebRequest& request, WebResponse& response, const ResolvedFile& file,
                   const std::string& contentType) {
  SendFoundFile(request.Method(), response, file, contentType);
}

void ServeStaticFile(PageContext& context, WebRequest& request, WebResponse& response) {
  AnswerFileLookup(context, request.Method(), ResolveInsideFolder(context.TemplateFolder(), request.Path(), true),
                   response);
}

std::optional<HttpAnswer> AnswerStaticFileByExactName(PageContext& context, const std::string& method,
                                                      const std::string& path,
                                                      const std::function<HttpAnswer(WebResponse&)>& finish) {
  std::string relative = path;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // RESOLVE_BENEATH refuses absolute paths, so leading slashes go: "//a.gif" becomes "a.gif". A
  // path of slashes alone becomes empty and is left to the index lookup of ServeStaticFile.
  relative.erase(0, relative.find_first_not_of('/'));
  if (relative.empty()) return std::nullopt;
  const int folder = ::open(context.TemplateFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  // Beneath the folder and through no link, the path as written is the canonical path below the
  // canonical folder: the boundary holds without resolving anything twice. RESOLVE_CACHED: a name
  // the system would have to read from disk to find is left to a request thread.
  open_how how{};
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat can turn it down.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_CACHED;
  const int fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
  ::close(folder);
  // All failures count alike, among them EAGAIN for a name not cached, ELOOP for a link, EXDEV for
  // a way out and ENOSYS from a kernel without the call.
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // fstat asks the open descriptor, so type and size belong to the very file that is sent, even if
  // its name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  WebResponse response;
  response.SetStatus(200);
  response.SetContentType(context.GetMimeType(relative));
  const bool head = method == "HEAD";
  if (head) response.SetHeadOnly(static_cast<std::uint64_t>(st.st_size));
  HttpAnswer answer;
  // The descriptor is a plain int that nothing else closes, so a throwing finish must not skip the
  // close.
  try {
    answer = finish(response);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (head) ::close(fd);
  else answer.SetFile(fd, static_cast<std::uint64_t>(st.st_size));
  return answer;
}

void SendAccessDenied(WebResponse& response) {
  response.SetStatus(403);
  response.SetContentType("text/html");
  response.SetContentText(
      "<html><head><title>Error</title></head><body><h1>Access denied</h1>You do not have sufficient privileges to "
      "access this document.</body></html>");
}

void SendNotFound(WebResponse& response) {
  response.SetStatus(404);
  response.SetContentType("text/html");
  response.SetContentText(ErrorPageText(response.Reason()));
}

}  // namespace orl
