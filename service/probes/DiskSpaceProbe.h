#pragma once

#include "service/platform/VolumeSpace.h"

namespace orl {

class TServerConnection;

// Free space of the volume holding ADDRESS against FAILCON_VALUE gigabytes: writes RESULT_VALUE
// (free gigabytes) and, when the condition is met or the volume cannot be read, LAST_ERROR.
// Returns 1 when the fail condition is met or the test could not be carried out, else 0. Never throws.
// Any thread (the record's lock guards the fields).
int DiskSpaceTest(TServerConnection& test);

// The same with the file-system query given (tests pass their own).
int DiskSpaceTest(TServerConnection& test, const VolumeSpaceQuery& query);

}  // namespace orl
