#pragma once

#include <string>

namespace orl {

// Content type for the extension of a file name (case-insensitive); "application/octet-stream"
// when the extension is not known. Any thread.
std::string MimeTypeForFile(const std::string& fileName);

}  // namespace orl
