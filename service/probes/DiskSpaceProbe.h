#pragma once

#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRequest.h"
#include "service/probes/ProbeResult.h"

namespace orl {

// Kind 0: free space of the volume holding ADDRESS against FAILCON_VALUE gigabytes, read through
// env.volumeSpace (the system's query when unset). The value is the free gigabytes (0 when the volume
// cannot be read); the detail text is given when the condition is met or the volume cannot be read.
// Code 1 when the fail condition is met or the test could not be carried out, else 0. Never throws.
// Any thread.
ProbeResult DiskSpaceProbe(const ProbeRequest& request, const ProbeEnvironment& env);

}  // namespace orl
