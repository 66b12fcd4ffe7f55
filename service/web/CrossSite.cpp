#include "service/web/CrossSite.h"

#include <optional>
#include <string_view>

#include "common/Text.h"
#include "service/web/HostPort.h"

namespace orl {
namespace {

// The scheme, host and port of an absolute http or https URL; nullopt for anything else.
std::optional<HostPort> UrlAuthority(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(std::string(url.substr(0, sep)));
  int defaultPort = 0;
  if (scheme == "http") defaultPort = 80;
  else if (scheme == "https") defaultPort = 443;
  else return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return ParseHostPort(rest, defaultPort);
}

// Whether a URL header names the host and port the request was sent to (a Host header without a port
// means the default port of the URL's scheme).
bool NamesThisService(const std::string& url, const std::string& hostHeader) {
  const auto from = UrlAuthority(url);
  if (!from) return false;
  const auto self = ParseHostPort(hostHeader, from->defaultPort);
  return self && self->host == from->host && self->port == from->port;
}

}  // namespace

bool IsCrossSite(const RequestSource& source) {
  if (!source.secFetchSite.empty()) {
    const std::string site = Lower(Trim(source.secFetchSite));
    return site != "same-origin" && site != "none";
  }
  if (!source.origin.empty() && !NamesThisService(Trim(source.origin), Trim(source.host))) return true;
  if (!source.referer.empty() && !NamesThisService(Trim(source.referer), Trim(source.host))) return true;
  return false;
}

std::string CrossSiteRefusedText() {
  return "<html lang=\"en\"><head><title>Error</title></head><body><h1>Forbidden</h1>This request came from a page of another "
         "web site and was refused. Open the service's own pages and try again.</body></html>";
}

}  // namespace orl
