#pragma once

#include "desktop/AutostartEntry.h"

namespace orl::client {

// The client's start-at-log-on entry: "ORL Client#Autostart.desktop" in the user's autostart folder
// (looked up at every call, see AutostartEntry::DefaultFolder), with the client's comment and icon.
// Any thread.
AutostartEntry ClientAutostartEntry();

}  // namespace orl::client
