#pragma once

#include <optional>
#include <string>

namespace orl {

class TServerConnection;
struct TSettings;
struct TestFields;
struct ProbeEnvironment;

// Detail texts that the runner itself writes into LAST_ERROR.
inline constexpr const char* kRunningText = "Running test...";
inline constexpr const char* kNoneText = "none.";

// Carries out the test once. Sets LAST_ERROR to "Running test..." first, dispatches on COMM_TYPE to
// the test of that kind (kinds 1, 2, 7 and unknown kinds: result 1), and when LAST_ERROR still holds
// the running text afterwards replaces it by "none.". Writes only LAST_ERROR (and RESULT_VALUE for the
// disk-space test); STATUS, counters and dates are the caller's. sequence is the worker's thread id
// (0 from the web pages); its lower 16 bits, when not 0, become the ping's echo sequence number.
// Returns 0 when the fail condition was not met, 1 when it was met or the test could not be carried
// out. A run that has not finished after env.runDeadlineMs (kRunDeadlineMs) has its connections shut
// down and fails with "The test did not finish within 120 seconds.". Every network or TLS failure
// becomes result 1 (or 0 where the kind's FAILCON says so) with a detail text; nothing but faults
// that are no ordinary errors escapes. Any thread; several runs may go on at once for different tests, one test is run by one thread at a time (the caller sees to that).
int RunTest(TServerConnection& test, const TSettings& settings, ProbeEnvironment& env, int sequence = 0);

// Port the test editor fills in for a kind when the port field is empty: the kind's default plain /
// with useSsl from TestKindTable (FTP 21/993, HTTP 80/443, POP3 110/995, DNS 53, ...); 0 for kinds
// without one and unknown kinds. Pure; any thread.
int DefaultPortForKind(int kind, bool useSsl);

// The port a run of the test connects to (the kind's PortInUseRule): for HTTP the URL's port
// (HttpTestPort), for a name resolution 53, for the other network kinds PORT or, when it is 0,
// DefaultPortForKind. No value for the kinds that use no port (disk space, event log, file, service
// state, counter, ping, DHCP, folders). Pure; any thread.
std::optional<int> PortInUse(const TestFields& test);

}  // namespace orl
