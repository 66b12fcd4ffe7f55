#pragma once

#include <string>
#include <vector>

#include "common/TestKind.h"

namespace orl {

// Whose account a kind's user name and password are.
enum class KindAccount {
  kNone,       // the kind uses no account
  kRunAs,      // the run switches to this local account (the Defaults tab gives one for empty fields)
  kPeerLogin,  // the peer's log-in (FTP, HTTP, mail and news servers)
};

// When the fail value (FAILCON_VALUE) is asked for.
enum class FailValueUse {
  kNever,
  kAlways,
  kAfterFirstCondition,  // for every fail condition but the first ("contact" conditions need none)
};

// What the "PORT" form field carries for a kind (its stored column).
enum class PortFieldUse {
  kNone,               // no such field: PORT keeps its stored value or the kind's default
  kPort,               // PORT
  kServiceName,        // SERVICE_NAME: the unit of a service test, the name a resolve test asks for
  kPerformanceObject,  // PERF_OBJECT
  kPingTimeOut,        // PING_TIMEOUT in milliseconds
};

// The port a run of the kind talks to (what the firewall and the overview show).
enum class PortInUseRule {
  kNone,             // no network port (local checks, ping)
  kFromUrl,          // the URL's port (HTTP)
  kStoredOrDefault,  // PORT, or the kind's default when PORT is 0
  kDnsPortAlways,    // the DNS port whatever PORT holds
};

// The value a run stores in TEST_DATA.
enum class MeasuredValue {
  kNone,         // nothing (no chart)
  kResultValue,  // the probe's RESULT_VALUE (free space, a counter)
  kRunTime,      // the run's time in milliseconds; a failed run stores no value
};

// The probe that runs a kind (the runner maps each to its function).
enum class KindProbe {
  kNone,  // the kind cannot run here: every run fails
  kDiskSpace,
  kFtp,
  kHttp,
  kService,
  kPing,
  kPop3,
  kSmtp,
  kTelnet,
  kNntp,
  kTcpConnect,
  kUdpDatagram,
  kDnsServer,
  kDnsResolve,
};

// One check a test of the kind must pass before it is stored (in the order of the kind's list; the
// first that fails is the one reported).
enum class KindCheck {
  kAddress,              // ADDRESS is given (the kind's addressMissing message)
  kUrl,                  // ADDRESS holds http:// or https://
  kPort,                 // PORT is not 0
  kFailValue,            // FAILCON_VALUE is given
  kFailValueAfterFirst,  // the same for every fail condition but the first
  kCertificateDays,      // under the daysCondition, FAILCON_VALUE is a whole number of days
  kEventLog,             // EVENT_LOG_TYPE is given
  kServiceName,          // SERVICE_NAME is given
  kPerformanceObject,    // PERF_OBJECT is given
  kPerformanceCounter,   // PERF_COUNTER is given
  kInterval,             // an interval of more than 0 and at most a year
};

// A form field of the editor as a kind uses it: its label (empty when the field does not apply to the
// kind) and a one-line explanation.
struct KindField {
  const char* label = "";
  const char* help = "";

  // Whether the kind asks for this field. Any thread.
  bool Applies() const { return label != nullptr && *label != '\0'; }
};

// Everything the system knows about one test kind; rows live in TestKindTable.
struct TestKindInfo {
  TestKind kind;
  const char* name;                         // shown on the pages ("HTTP", "Service (systemd)")
  const char* word;                         // the API's and the metrics' word ("http", "service_systemd")
  const char* formerName;                   // a name earlier versions showed, still accepted by the API; "" for none
  std::vector<std::string> failConditions;  // captions indexed by FAILCON
  FailValueUse failValue;
  int defaultPort;     // PORT of a new test, 0 for none
  int defaultTlsPort;  // the same with USE_SSL
  PortInUseRule portInUse;
  KindField address;
  KindField port;  // the "PORT" form field, whatever it carries
  PortFieldUse portUse;
  KindField ssl;           // the "Use SSL/TLS" box
  bool verifyCertificate;  // offers "Verify the certificate" (HTTP)
  bool tlsContext;         // the runner hands the probe a TLS context when USE_SSL is set
  KindAccount account;
  KindField user;  // the user name field (its help tells whose account it is)
  KindField eventLog;
  KindField perfInstance;
  KindField perfCounter;
  const char* failValueHelp;
  std::vector<std::string> finders;  // picker buttons: "address", "port", "eventlog", "instance", "counter"
  MeasuredValue measured;
  const char* unit;        // of the measured value ("ms", "GB"), "" when it has none of its own
  const char* chartLabel;  // the detail chart's axis; "" when the kind has no chart
  KindProbe probe;
  bool offeredOnLinux;                 // listed for new tests; a stored test of any kind stays readable and editable
  int listOrder;                       // place in the editor's list, most common first
  std::vector<KindCheck> checks = {};  // what a save and the API check; none for kinds 15 to 20
  const char* addressMissing = "";     // the message of kAddress
  int daysCondition = -1;              // the FAILCON whose value is days (kCertificateDays)

  // The stored number (TEST.COMM_TYPE). Any thread.
  int Number() const { return StoredValue(kind); }
};

}  // namespace orl
