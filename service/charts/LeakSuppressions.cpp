// Linked into sanitized builds only (see CMakeLists.txt). fontconfig keeps the few font patterns that
// cairo's font cache resolved for the chart texts until the process ends, where the leak checker
// cannot see them held; the amount is fixed (three patterns), it does not grow with the charts drawn.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
