#pragma once

#include <stdexcept>
#include <string>

namespace orl {

// A request that cannot be served as sent (malformed, oversized): the dispatcher answers it with
// the status code and a small error page, and the service carries on.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace orl
