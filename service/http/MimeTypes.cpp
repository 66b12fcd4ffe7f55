/*
 * Takes the text after the last dot of a name, lower-cases it and looks it up in a fixed table.
 * The table is built at the first call and only read afterwards, so threads can share it without a
 * lock.
 */
#include "service/http/MimeTypes.h"

#include <algorithm>
#include <map>

namespace orl {

std::string MimeTypeForFile(const std::string& fileName) {
  static const std::map<std::string, std::string> kTypes = {
      {"htm", "text/html"},        {"html", "text/html"},        {"css", "text/css"},
      {"js", "application/javascript"}, {"txt", "text/plain"},  {"xml", "text/xml"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"png", "image/png"},        {"bmp", "image/bmp"},         {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},    {"json", "application/json"}, {"pdf", "application/pdf"},
      {"zip", "application/zip"},  {"wav", "audio/wav"},         {"exe", "application/octet-stream"},
  };
  const auto slash = fileName.find_last_of("/\\");
  const auto dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/readme" has its dot at 1 and its slash
  // at 3, so it has no extension. A name ending in a dot gives an empty extension, which the table
  // lacks.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace orl
