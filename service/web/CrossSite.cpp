#include "service/web/CrossSite.h"

#include <optional>
#include <string_view>

#include "common/Text.h"

namespace orl {
namespace {

struct HostPort {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  int port = 0;
  int defaultPort = 0;  // of the scheme
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when the port is not a number.
std::optional<HostPort> ParseAuthority(std::string_view authority, int defaultPort) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  HostPort out{Lower(std::string(host)), defaultPort, defaultPort};
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    out.port = value;
  }
  return out;
}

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
  return ParseAuthority(rest, defaultPort);
}

// Whether a URL header names the host and port the request was sent to (a Host header without a port
// means the default port of the URL's scheme).
bool NamesThisService(const std::string& url, const std::string& hostHeader) {
  const auto from = UrlAuthority(url);
  if (!from) return false;
  const auto self = ParseAuthority(hostHeader, from->defaultPort);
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
  return "<html><head><title>Error</title></head><body><h1>Forbidden</h1>This request came from a page of another "
         "web site and was refused. Open the service's own pages and try again.</body></html>";
}

}  // namespace orl
