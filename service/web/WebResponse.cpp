/*
 * Collects what a page decides about its reply and turns that into an HttpAnswer. Text, shared
 * text, file and head-only length replace one another: the setter for one clears the rest, so the
 * last call decides. Status, content type and added headers are kept apart from the body and
 * survive such a change. ToAnswer is const; it looks for a file first, then a head-only length,
 * then a HEAD request, and last takes the shared or own text.
 */
#include "service/web/WebResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>

#include <algorithm>
#include <iterator>

namespace orl {

std::string ErrorPageText(const std::string& heading) {
  return "<html><head><title>Error</title></head><body><h1>" + heading + "</h1></body></html>";
}

void WebResponse::SetStatus(int status) {
  status_ = status;
  reason_ = Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  assigned_ = true;
}

void WebResponse::SetContentText(std::string text) {
  body_ = std::move(text);
  shared_.reset();
  file_.clear();
  headOnly_ = false;
  assigned_ = true;
}

void WebResponse::SetSharedContent(std::shared_ptr<const std::string> text) {
  shared_ = std::move(text);
  body_.clear();
  file_.clear();
  headOnly_ = false;
  assigned_ = true;
}

void WebResponse::Redirect(std::string location) {
  SetStatus(302);
  location_ = std::move(location);
  body_.clear();
  shared_.reset();
  file_.clear();
  headOnly_ = false;
}

void WebResponse::SetFile(std::string path) {
  file_ = std::move(path);
  body_.clear();
  shared_.reset();
  headOnly_ = false;
  assigned_ = true;
}

void WebResponse::SetHeadOnly(std::uint64_t contentLength) {
  headOnly_ = true;
  headLength_ = contentLength;
  body_.clear();
  shared_.reset();
  file_.clear();
  assigned_ = true;
}

void WebResponse::RequireAuthentication(const std::string& realm) {
  SetStatus(401);
  // The header is appended, not replaced, and a body set earlier stays as it was.
  AddHeader("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
}

void WebResponse::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  assigned_ = true;
}

std::string WebResponse::Header(const std::string& name) const {
  for (const auto& [n, v] : headers_)
    if (Poco::icompare(n, name) == 0) return v;
  return {};
}

HttpAnswer WebResponse::ToAnswer(bool headRequest) const {
  HttpAnswer answer;
  // Shared by the 404 and the normal path, so added headers, a redirect location and the close
  // flag go out even when the file is missing.
  auto setHeaders = [&](int status, const std::string& reason, const std::string& contentType) {
    answer.status = status;
    answer.reason = reason;
    answer.headers.emplace_back("Content-Type", contentType);
    for (const auto& [name, value] : headers_) answer.headers.emplace_back(name, value);
    if (!location_.empty()) answer.headers.emplace_back("Location", location_);
    answer.close = close_;
  };
  if (!file_.empty()) {
    // O_NONBLOCK: a FIFO placed among the files must not hang the request thread.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    // The order matters: fstat needs a valid descriptor, and the mode is read only after fstat
    // succeeded. With O_NOFOLLOW a symbolic link as the last path component fails to open and ends
    // here too.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      setHeaders(404, "Not Found", "text/html");
      answer.body = ErrorPageText("Not Found");
      answer.headOnly = headRequest;
      answer.headLength = answer.body.size();
      return answer;
    }
    setHeaders(status_, reason_, contentType_);
    if (headRequest) {
      ::close(fd);
      answer.headOnly = true;
      answer.headLength = static_cast<std::uint64_t>(st.st_size);
    } else {
      // The descriptor stays open and travels on in the answer; the 404 and HEAD paths close it
      // here instead.
      answer.SetFile(fd, static_cast<std::uint64_t>(st.st_size));
    }
    return answer;
  }
  setHeaders(status_, reason_, contentType_);
  if (headOnly_) {
    answer.headOnly = true;
    answer.headLength = headLength_;
    return answer;
  }
  if (headRequest) {
    answer.headOnly = true;
    answer.headLength = ContentText().size();
    return answer;
  }
  if (shared_) answer.sharedBody = shared_;
  else answer.body = body_;
  return answer;
}

}  // namespace orl
