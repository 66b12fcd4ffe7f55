/*
 * Builds the client's autostart entry by value from fixed texts and keeps no state.
 */
#include "trayclient/ClientAutostartEntry.h"

namespace orl::client {

AutostartEntry ClientAutostartEntry() {
  return AutostartEntry("ORL Client#Autostart", {.comment = "Orbeline notification client", .icon = "orlclient"});
}

}  // namespace orl::client
