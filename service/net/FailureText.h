#pragma once

#include <exception>
#include <string>

namespace orl {

// The text of a failure as detail texts and last messages show it: a Poco exception's display text,
// else what(). Any thread.
std::string FailureText(const std::exception& e);

// The same for a caught failure of any type; "unknown error" for one that is no std::exception.
// Any thread.
std::string FailureText(const std::exception_ptr& failure);

}  // namespace orl
