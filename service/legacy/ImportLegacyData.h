#pragma once

namespace orl {

class TVTKernel;

// The one-time import of the old data file "vtdata.xml" in the program folder. When the product
// key holds no value "converted2_1" and the file exists, writes that marker first (so a failing
// import is never retried), reads the whole file, stores every test (keeping its GUID) with its
// actions (under new GUIDs) and appends the tests to the kernel's test list, then takes the
// settings over into the registry. A test whose GUID is already stored is left out, so an import
// never overwrites a test. Any error ends the import where it is, silently; what was stored before
// stays, and the file is never changed. Throws nothing. Called on the kernel's start thread.
void ImportLegacyData(TVTKernel& kernel);

}  // namespace orl
