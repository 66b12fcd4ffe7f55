#pragma once

namespace orl {

class TServerConnection;

// Free space of the volume holding ADDRESS against FAILCON_VALUE gigabytes: writes RESULT_VALUE
// (free gigabytes) and, when the condition is met or the volume cannot be read, LAST_ERROR.
// Returns 1 when the fail condition is met or the test could not be carried out, else 0. Never throws.
int DiskSpaceTest(TServerConnection& test);

}  // namespace orl
