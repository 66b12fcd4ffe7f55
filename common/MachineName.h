#pragma once

#include <string>

namespace orl {

// Machine names as users type them: blank for this machine, "\\name" in the old style, a host name
// or an address. Pure functions of their arguments (and of this machine's host name); any thread.

// The name without surrounding blanks and without leading backslashes ("\\\\srv " gives "srv").
std::string NormalizeMachineName(const std::string& machine);

// True when the name denotes this machine: blank, "localhost", ".", a loopback address, or this
// machine's host name (full or short form, any letter case).
bool IsLocalMachineName(const std::string& machine);

// True when a normalized name may be handed to a remote connection as a host: letters, digits and
// ". - _ : @ [ ] %", not starting with "-" (so it can never be taken for a command-line option).
bool IsValidRemoteHostName(const std::string& normalized);

}  // namespace orl
