#pragma once

#include <Poco/URI.h>

#include <string>
#include <utility>
#include <vector>

namespace orl::testing {

// A form as a browser posts it: name/value pairs in order, names may repeat.
using Form = std::vector<std::pair<std::string, std::string>>;

// The form as an application/x-www-form-urlencoded body.
inline std::string Encode(const Form& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    std::string v;
    Poco::URI::encode(value, "&=+%#?/:;@{}<>\"' ", v);
    if (!body.empty()) body += "&";
    body += name + "=" + v;
  }
  return body;
}

// Sets the first field of that name, or adds it at the end.
inline void Set(Form& form, const std::string& name, const std::string& value) {
  for (auto& [n, v] : form)
    if (n == name) {
      v = value;
      return;
    }
  form.emplace_back(name, value);
}

}  // namespace orl::testing
