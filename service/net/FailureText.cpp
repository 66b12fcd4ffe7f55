/*
 * Turns a caught exception into text; the pointer form rethrows it to regain its type.
 */
#include "service/net/FailureText.h"

#include <Poco/Exception.h>

namespace orl {

std::string FailureText(const std::exception& e) {
  if (const auto* pe = dynamic_cast<const Poco::Exception*>(&e)) return pe->displayText();
  return e.what();
}

std::string FailureText(const std::exception_ptr& failure) {
  try {
    // The pointer must not be null here.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return FailureText(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace orl
