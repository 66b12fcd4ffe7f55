#pragma once

#include <string>

namespace orl {

// A number field of a posted form: a decimal integer (blanks around it and a sign allowed); fallback
// when the text is empty, not a number or does not fit an int. Pure; any thread.
int FormNumber(const std::string& text, int fallback);

}  // namespace orl
