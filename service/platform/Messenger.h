#pragma once

#include <string>

namespace orl {

// Delivery of short text messages to a user (or machine) by name, the way a network message
// reaches a person who is logged in. Any thread; implementations keep no state between calls.
class Messenger {
 public:
  virtual ~Messenger() = default;
  // Delivers text to name. Returns an empty string when it was delivered, otherwise the system's
  // text for the error (for example when name has no place to receive it). Never throws.
  virtual std::string Send(const std::string& name, const std::string& text) = 0;
};

}  // namespace orl
