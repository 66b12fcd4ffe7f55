#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/http/HttpAnswer.h"

namespace orl {

// The answer to one request as the dispatcher and the pages build it: status, content type, a body
// text or a file, a redirect, extra headers. Nothing goes to the client until the dispatcher writes
// it (Send), so a page can change its mind until it returns, and no lock is held while the client
// reads. A fresh response is status 200 with an empty body. Used by one request thread at a time.
class WebResponse {
 public:
  // Sets the status code; the reason text is the standard one for the code.
  void SetStatus(int status);
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }

  void SetContentType(std::string type) { contentType_ = std::move(type); }
  const std::string& ContentType() const { return contentType_; }

  // The body text; replaces a file set before.
  void SetContentText(std::string text);
  // The body text kept by someone else (the status feed's cache): the response and its answer hold
  // a reference, never a copy. Replaces a text or file set before.
  void SetSharedContent(std::shared_ptr<const std::string> text);
  const std::string& ContentText() const { return shared_ ? *shared_ : body_; }

  // Status 302 with the location (a relative URL such as "main"); the body is emptied.
  void Redirect(std::string location);
  const std::string& Location() const { return location_; }

  // Answers with the contents of a file (opened when the response is sent) and its length.
  void SetFile(std::string path);
  const std::string& File() const { return file_; }

  // Answers with headers only: the content length of a body that is not sent (HEAD requests).
  void SetHeadOnly(std::uint64_t contentLength);

  // Status 401 with the header that asks for Basic credentials in that realm.
  void RequireAuthentication(const std::string& realm);

  void AddHeader(std::string name, std::string value);
  // The value of the first extra header of that name (case-insensitive); empty when there is none.
  std::string Header(const std::string& name) const;

  // Whether a page or an operation assigned anything beyond the defaults (tests use it).
  bool Assigned() const { return assigned_; }

  // Closes the connection after this response (a request whose body was not read).
  void SetCloseConnection() { close_ = true; }

  // Work to do once the response is on its way to the client (restarting the service), on the
  // request's thread; a later call replaces an earlier one. Dropped when the response is replaced.
  void AfterSend(std::function<void()> work) { afterSend_ = std::move(work); }
  // Hands that work over (empty when none); the dispatcher puts it into the answer.
  std::function<void()> TakeAfterSend() { return std::exchange(afterSend_, nullptr); }

  // The answer the web server writes to the client: a file is opened now (one that cannot be opened
  // any more, or is no regular file, is answered with 404). For a HEAD request (headRequest) only
  // the headers go out. Nothing throws.
  HttpAnswer ToAnswer(bool headRequest) const;

 private:
  int status_ = 200;
  std::string reason_ = "OK";
  std::string contentType_ = "text/html";
  std::string body_;
  std::shared_ptr<const std::string> shared_;
  std::string location_;
  std::string file_;
  bool headOnly_ = false;
  std::uint64_t headLength_ = 0;
  bool assigned_ = false;
  bool close_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::function<void()> afterSend_;
};

// The small error page every error answer uses: title "Error", the heading given.
std::string ErrorPageText(const std::string& heading);

}  // namespace orl
