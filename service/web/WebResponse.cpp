#include "service/web/WebResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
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
  file_.clear();
  headOnly_ = false;
  assigned_ = true;
}

void WebResponse::Redirect(std::string location) {
  SetStatus(302);
  location_ = std::move(location);
  body_.clear();
  file_.clear();
  headOnly_ = false;
}

void WebResponse::SetFile(std::string path) {
  file_ = std::move(path);
  body_.clear();
  headOnly_ = false;
  assigned_ = true;
}

void WebResponse::SetHeadOnly(std::uint64_t contentLength) {
  headOnly_ = true;
  headLength_ = contentLength;
  body_.clear();
  file_.clear();
  assigned_ = true;
}

void WebResponse::RequireAuthentication(const std::string& realm) {
  SetStatus(401);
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

namespace {

// Header values never carry line breaks: a value with one would start a header of its own.
std::string HeaderValue(const std::string& value) {
  std::string out = value;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void WebResponse::Send(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& out) const {
  const bool head = request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
  auto writeHeaders = [&](int status, const std::string& reason) {
    // The answer speaks HTTP/1.1 whatever version text the request carried.
    out.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), reason);
    out.setContentType(HeaderValue(contentType_));
    for (const auto& [name, value] : headers_) out.add(name, HeaderValue(value));
    if (!location_.empty()) out.set("Location", HeaderValue(location_));
    if (close_) out.setKeepAlive(false);
  };
  auto sendText = [&](const std::string& text) {
    out.setContentLength64(static_cast<Poco::Int64>(text.size()));
    if (head) {
      out.send();
    } else {
      out.sendBuffer(text.data(), text.size());
    }
  };

  if (!file_.empty()) {
    // O_NONBLOCK: a FIFO placed among the files must not hang the request thread.
    FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      writeHeaders(404, "Not Found");
      out.setContentType("text/html");
      sendText(ErrorPageText("Not Found"));
      return;
    }
    writeHeaders(status_, reason_);
    out.setContentLength64(static_cast<Poco::Int64>(st.st_size));
    std::ostream& os = out.send();
    if (head) return;
    char buffer[65536];
    std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0 && os) {
      const ssize_t n = ::read(fd.get(), buffer, left < sizeof buffer ? left : sizeof buffer);
      if (n <= 0) break;
      os.write(buffer, n);
      left -= static_cast<std::uint64_t>(n);
    }
    // A file that shrank while it was sent: the promised length is kept with zero bytes, so the
    // connection stays in step with the client.
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    while (left > 0 && os) {
      const std::size_t n = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
      os.write(buffer, static_cast<std::streamsize>(n));
      left -= n;
    }
    os.flush();
    return;
  }
  writeHeaders(status_, reason_);
  if (headOnly_) {
    out.setContentLength64(static_cast<Poco::Int64>(headLength_));
    out.send();
    return;
  }
  sendText(body_);
}

}  // namespace orl

namespace orl {

void WebResponse::RunAfterSend() noexcept {
  auto work = std::move(afterSend_);
  afterSend_ = nullptr;
  if (!work) return;
  try {
    work();
  } catch (...) {
    // The answer is out already; nothing is left to tell the client.
  }
}

}  // namespace orl
