#pragma once

#include <vector>

#include "service/legacy/TServerConnection2_1.h"
#include "service/legacy/TSettings2_1.h"

namespace orl {

class LegacyXmlDocument;
class PasswordScrambler;

// Reading the records of the old data file out of its element tree. An element is found as the
// first element of its name among the descendants of the element searched in; a missing element
// gives the default of its field. Passwords are unscrambled with scrambler. Any thread.

// The settings elements, looked up among the document element's own children only (a test's
// USE_SSL is never taken for the mail server's). Throws LegacyImportError for a password that does
// not unscramble.
TSettings2_1 ReadLegacySettings(const LegacyXmlDocument& doc, const PasswordScrambler& scrambler);

// Every CONNECTION element directly inside the first CONNECTIONS element, in file order, with the
// actions of each (every child element of its ACTIONS element). No CONNECTIONS element gives no
// tests. Throws LegacyImportError for an action without a readable ACTION_CONDITION or
// ACTION_USE_DEFAULT and for a password that does not unscramble.
std::vector<TServerConnection2_1> ReadLegacyConnections(const LegacyXmlDocument& doc,
                                                        const PasswordScrambler& scrambler);

}  // namespace orl
