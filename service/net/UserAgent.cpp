/*
 * Reads the system's display name from /etc/os-release once per process and builds the HTTP user
 * agent around it. Concurrent first callers wait for that single read.
 */
#include "service/net/UserAgent.h"

#include <fstream>

namespace orl {

std::string OsProductName() {
  static const std::string name = [] {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=".
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // Shell escapes inside double quotes.
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      // An empty value does not end the search; without a usable line, or without the file, the
      // name is "Linux".
      if (!out.empty()) return out;
    }
    return std::string("Linux");
  }();
  return name;
}

std::string HttpUserAgent() { return "Mozilla/4.0 (compatible; MSIE 5.0; " + OsProductName() + ")"; }

}  // namespace orl
