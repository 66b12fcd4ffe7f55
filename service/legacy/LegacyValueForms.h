#pragma once

#include <string>

namespace orl {

class PasswordScrambler;

// The value forms of the old data file. Each reads the text of one element; any thread may call them.

// Decimal integer (optional sign, surrounding blanks ignored) within 32 bits; otherwise defaultValue.
int LegacyInteger(const std::string& text, int defaultValue);

// Decimal number with "." or "," as the decimal separator and an optional exponent; otherwise
// defaultValue.
double LegacyNumber(const std::string& text, double defaultValue);

// True exactly when the text is "True", written in that letter case.
bool LegacyFlag(const std::string& text);

// "True" or "False" in any letter case, or a whole number (0 false, any other true). Throws
// LegacyImportError naming element for any other text, the empty text included.
bool LegacyBoolean(const std::string& text, const char* element);

// A date-time in ISO, US or European form (see ParseDateTime); 0 when empty or unreadable.
double LegacyDateTime(const std::string& text);

// Unscrambles a stored password. Throws LegacyImportError naming element when a pair of characters
// is not hexadecimal.
std::string LegacyScrambled(const std::string& text, const PasswordScrambler& scrambler, const char* element);

}  // namespace orl
