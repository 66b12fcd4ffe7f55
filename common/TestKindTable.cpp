/*
 * Holds the facts about every runnable or stored test kind as one constant table and answers
 * lookups by stored number, by name and in editor order. MakeRows builds the rows on the first
 * call of All, and every lookup then reads that same vector. A row's position is its COMM_TYPE
 * number, so display order is kept apart in listOrder. Find and the list functions return pointers
 * into the vector, which lives until the program ends, so callers neither copy nor free the rows.
 * FromName compares names after NameKey has reduced both sides to bare letters and digits.
 */
#include "common/TestKindTable.h"

#include <algorithm>
#include <cctype>

namespace orl {
namespace {

// Field texts several kinds share.
constexpr KindField kServerField{"Server", "Host name or IP address of the server."};
// Only for rows whose defaultPort is not 0, because the text promises a usual port for an empty
// field: FTP has 21, Telnet 23, POP3 110. TCP and NNTP have a default of 0 and so bring their own
// text.
constexpr KindField kPortField{"Port", "TCP port the service listens on; empty for the kind's usual port."};
// Each row that uses this text also sets tlsContext, so that a ticked box gives the probe a TLS
// context to connect with. HTTP describes its box in its own words, because there the box follows
// the URL, and leaves tlsContext false. Keep the two fields in step when a kind gains or loses
// TLS.
constexpr KindField kSslField{"Use SSL/TLS", "Connect with TLS from the first byte (not STARTTLS)."};
// Shared by FTP and NNTP, whose second fail condition is a failed log-in. POP3 and SMTP are log-in
// kinds too but word the field themselves: one names a mailbox, the other says which SMTP log-in
// the name is for.
constexpr KindField kLoginUser{"User name", "Account on the server; empty to check the connection only."};
// Goes with KindAccount::kRunAs: each row with that account kind uses this text, and no other row
// does. The account is a local one on the machine that runs the check, not a log-in at the server
// being tested, so a row that changes its account kind needs another text here.
constexpr KindField kRunAsUser{"Run as account",
                               "Local account the check runs under; empty for the default of the settings."};
// Used as failValueHelp by the rows whose failValue is kNever. A kind that starts to ask for a
// value, with kAlways or kAfterFirstCondition, needs a text of its own instead, as Disk Space and
// POP3 have.
constexpr const char* kNoFailValue = "";

// Gives a kind its own label with the shared help text, so Server("FTP site") and Server("News
// server") explain the field in the same words. KindField stores the bare pointer, not a copy:
// label must outlive the table. String literals do; the c_str() of a temporary string would leave
// the row pointing at freed memory.
KindField Server(const char* label) { return {label, kServerField.help}; }

// Builds one row per kind, in the order of the TestKind numbers from 0 to 20 without a gap,
// because Find uses the number as the index. Ping is 8 and therefore the ninth row. A row put in
// the middle or left out would shift all those after it, and stored tests would silently be read
// as another kind. A new kind takes the next number and goes at the end. Folders have the number
// -1 and no row.
std::vector<TestKindInfo> MakeRows() {
  // The order of failConditions is fixed as well: the position is the number stored in FAILCON.
  // For HTTP, 0 is "Request unsuccessful" and 3 the response time, so a new caption may only be
  // appended. Under kAfterFirstCondition, position 0 is also the one that needs no value.
  // listOrder, in contrast, may be changed freely: offered kinds use 1 to 17 and the others 90 to
  // 93, which puts them last. Rows with KindProbe::kNone are not offered, since their runs can
  // only fail. C++ requires the named members to follow their order of declaration in
  // TestKindInfo.
  std::vector<TestKindInfo> rows = {
      {.kind = TestKind::kDiskSpace, .name = "Disk Space", .word = "disk_space", .formerName = "",
       .failConditions = {"Volume is less than (in gigs)", "Volume is greater than (in gigs)"},
       .failValue = FailValueUse::kAlways, .defaultPort = 0, .defaultTlsPort = 0,
       .portInUse = PortInUseRule::kNone,
       .address = {"Folder path", "A folder on the volume to watch, such as /var."},
       .port = {}, .portUse = PortFieldUse::kNone, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kRunAs, .user = kRunAsUser, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = "Free space in gigabytes, such as 2.5.", .finders = {},
       .measured = MeasuredValue::kResultValue, .unit = "GB", .chartLabel = "Free Space (gigs)",
       .probe = KindProbe::kDiskSpace, .offeredOnLinux = true, .listOrder = 7},
      {.kind = TestKind::kEventLog, .name = "Event Log", .word = "event_log", .formerName = "",
       .failConditions = {"Event log contains"}, .failValue = FailValueUse::kAlways, .defaultPort = 0,
       .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
       .address = {"Machine", "The machine whose event log is read."}, .port = {}, .portUse = PortFieldUse::kNone,
       .ssl = {}, .verifyCertificate = false, .tlsContext = false, .account = KindAccount::kRunAs,
       .user = kRunAsUser, .eventLog = {"Event log", "The log to read, such as Application."}, .perfInstance = {},
       .perfCounter = {}, .failValueHelp = "Text that fails the test when an entry contains it.",
       .finders = {"address", "eventlog"}, .measured = MeasuredValue::kNone, .unit = "", .chartLabel = "",
       .probe = KindProbe::kNone, .offeredOnLinux = false, .listOrder = 90},
      {.kind = TestKind::kFileExists, .name = "File Exists", .word = "file_exists", .formerName = "",
       .failConditions = {"File Exists", "File does not exist"}, .failValue = FailValueUse::kNever,
       .defaultPort = 0, .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
       .address = {"File name", "The file, with its path on a share."}, .port = {},
       .portUse = PortFieldUse::kNone, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kRunAs, .user = kRunAsUser, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {}, .measured = MeasuredValue::kNone, .unit = "",
       .chartLabel = "", .probe = KindProbe::kNone, .offeredOnLinux = false, .listOrder = 91},
      {.kind = TestKind::kFtp, .name = "FTP", .word = "ftp", .formerName = "",
       .failConditions = {"Cannot contact site", "Cannot successfully log in"}, .failValue = FailValueUse::kNever,
       .defaultPort = 21, .defaultTlsPort = 993, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = Server("FTP site"), .port = kPortField, .portUse = PortFieldUse::kPort, .ssl = kSslField,
       .verifyCertificate = false, .tlsContext = true, .account = KindAccount::kPeerLogin, .user = kLoginUser,
       .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kFtp, .offeredOnLinux = true, .listOrder = 11},
      {.kind = TestKind::kHttp, .name = "HTTP", .word = "http", .formerName = "",
       .failConditions = {"Request unsuccessful", "Response contains", "Response does not contain",
                          "Response takes longer (in milliseconds) than", "Certificate expires within (days)"},
       .failValue = FailValueUse::kAfterFirstCondition, .defaultPort = 80, .defaultTlsPort = 443,
       .portInUse = PortInUseRule::kFromUrl,
       .address = {"URL", "Including http:// or https://; a port other than the usual one goes into the URL."},
       .port = {}, .portUse = PortFieldUse::kNone,
       .ssl = {"Use SSL/TLS", "Ticked for an https:// URL."}, .verifyCertificate = true, .tlsContext = false,
       .account = KindAccount::kPeerLogin,
       .user = {"User name", "For a site behind a password (basic authentication); empty for none."},
       .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = "The text, the milliseconds or the days the fail condition compares with.",
       .finders = {}, .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kHttp, .offeredOnLinux = true, .listOrder = 1},
      {.kind = TestKind::kServiceStatus, .name = "Service (systemd)", .word = "service_systemd",
       .formerName = "NT Service Status",
       .failConditions = {"Service does not exist", "Service stopped", "Service paused", "Service started"},
       .failValue = FailValueUse::kNever, .defaultPort = 0, .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
       .address = {"Machine", "Empty for this machine."},
       .port = {"Service name", "The systemd unit, such as sshd or cron.service."},
       .portUse = PortFieldUse::kServiceName, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kRunAs, .user = kRunAsUser, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {"address", "port"}, .measured = MeasuredValue::kNone,
       .unit = "", .chartLabel = "", .probe = KindProbe::kService, .offeredOnLinux = true, .listOrder = 8},
      {.kind = TestKind::kOracleTcp, .name = "Oracle (TCP)", .word = "oracle_tcp", .formerName = "",
       .failConditions = {"Cannot contact server"}, .failValue = FailValueUse::kNever, .defaultPort = 1326,
       .defaultTlsPort = 1326, .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("Oracle server"),
       .port = {"Port", "The listener's TCP port."}, .portUse = PortFieldUse::kPort, .ssl = kSslField,
       .verifyCertificate = false, .tlsContext = true, .account = KindAccount::kNone, .user = {}, .eventLog = {},
       .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {"address"},
       .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kTcpConnect, .offeredOnLinux = true, .listOrder = 13},
      {.kind = TestKind::kPerformanceMonitor, .name = "Performance Monitor", .word = "performance_monitor",
       .formerName = "", .failConditions = {"Counter is less than", "Counter is greater than"},
       .failValue = FailValueUse::kAlways, .defaultPort = 0, .defaultTlsPort = 0,
       .portInUse = PortInUseRule::kNone, .address = {"Machine", "The machine whose counter is read."},
       .port = {"Performance object", "The object the counter belongs to."},
       .portUse = PortFieldUse::kPerformanceObject, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kRunAs, .user = kRunAsUser, .eventLog = {},
       .perfInstance = {"Instance", "The object's instance; empty for none."},
       .perfCounter = {"Counter", "The counter compared with the fail value."},
       .failValueHelp = "The counter's limit.", .finders = {"address", "port", "instance", "counter"},
       .measured = MeasuredValue::kResultValue, .unit = "", .chartLabel = "{object} - {counter}",
       .probe = KindProbe::kNone, .offeredOnLinux = false, .listOrder = 92},
      {.kind = TestKind::kPing, .name = "Ping", .word = "ping", .formerName = "",
       .failConditions = {"Cannot contact server"}, .failValue = FailValueUse::kNever, .defaultPort = 0,
       .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
       .address = {"Ping target", "Host name or IP address that should answer an ICMP echo."},
       .port = {"Time-out (ms)", "How long to wait for the answer; empty for 5000."},
       .portUse = PortFieldUse::kPingTimeOut, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {}, .measured = MeasuredValue::kRunTime, .unit = "ms",
       .chartLabel = "Ping Time (ms)", .probe = KindProbe::kPing, .offeredOnLinux = true, .listOrder = 3},
      {.kind = TestKind::kPop3, .name = "POP3", .word = "pop3", .formerName = "",
       .failConditions = {"Cannot contact server", "Subject in an email contains", "Sender in an email contains",
                          "Email count is greater than"},
       .failValue = FailValueUse::kAfterFirstCondition, .defaultPort = 110, .defaultTlsPort = 995,
       .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("POP3 server"), .port = kPortField,
       .portUse = PortFieldUse::kPort, .ssl = kSslField, .verifyCertificate = false, .tlsContext = true,
       .account = KindAccount::kPeerLogin, .user = {"User name", "The mailbox to log in to."}, .eventLog = {},
       .perfInstance = {}, .perfCounter = {},
       .failValueHelp = "The text or the number of messages the fail condition compares with.", .finders = {},
       .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kPop3, .offeredOnLinux = true, .listOrder = 10},
      {.kind = TestKind::kSqlServerTcp, .name = "SQL Server (TCP)", .word = "sql_server_tcp", .formerName = "",
       .failConditions = {"Cannot contact server"}, .failValue = FailValueUse::kNever, .defaultPort = 1433,
       .defaultTlsPort = 1433, .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("SQL server"),
       .port = kPortField, .portUse = PortFieldUse::kPort, .ssl = kSslField, .verifyCertificate = false,
       .tlsContext = true, .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {},
       .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {"address"},
       .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kTcpConnect, .offeredOnLinux = true, .listOrder = 12},
      {.kind = TestKind::kSmtp, .name = "SMTP", .word = "smtp", .formerName = "",
       .failConditions = {"Cannot contact server"}, .failValue = FailValueUse::kNever, .defaultPort = 25,
       .defaultTlsPort = 25, .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("SMTP server"),
       .port = kPortField, .portUse = PortFieldUse::kPort, .ssl = kSslField, .verifyCertificate = false,
       .tlsContext = true, .account = KindAccount::kPeerLogin,
       .user = {"User name", "For AUTH LOGIN; empty to check the greeting only."}, .eventLog = {},
       .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kSmtp, .offeredOnLinux = true, .listOrder = 9},
      {.kind = TestKind::kTcp, .name = "TCP", .word = "tcp", .formerName = "",
       .failConditions = {"Cannot contact address"}, .failValue = FailValueUse::kNever, .defaultPort = 0,
       .defaultTlsPort = 0, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = {"Address", "Host name or IP address."}, .port = {"Port", "The TCP port that should accept."},
       .portUse = PortFieldUse::kPort, .ssl = kSslField, .verifyCertificate = false, .tlsContext = true,
       .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {}, .measured = MeasuredValue::kRunTime, .unit = "ms",
       .chartLabel = "Time To Contact (ms)", .probe = KindProbe::kTcpConnect, .offeredOnLinux = true,
       .listOrder = 2},
      {.kind = TestKind::kTelnet, .name = "Telnet", .word = "telnet", .formerName = "",
       .failConditions = {"Cannot contact address"}, .failValue = FailValueUse::kNever, .defaultPort = 23,
       .defaultTlsPort = 992, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = {"Address", "Host name or IP address."}, .port = kPortField, .portUse = PortFieldUse::kPort,
       .ssl = kSslField, .verifyCertificate = false, .tlsContext = true, .account = KindAccount::kNone,
       .user = {}, .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue,
       .finders = {}, .measured = MeasuredValue::kRunTime, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kTelnet, .offeredOnLinux = true, .listOrder = 14},
      {.kind = TestKind::kNntp, .name = "NNTP", .word = "nntp", .formerName = "",
       .failConditions = {"Cannot contact news server", "Cannot successfully log in"},
       .failValue = FailValueUse::kNever, .defaultPort = 0, .defaultTlsPort = 0,
       .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("News server"),
       .port = {"Port", "The news server's TCP port, usually 119 (563 with TLS)."}, .portUse = PortFieldUse::kPort,
       .ssl = kSslField, .verifyCertificate = false, .tlsContext = true, .account = KindAccount::kPeerLogin,
       .user = kLoginUser, .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue,
       .finders = {}, .measured = MeasuredValue::kNone, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kNntp, .offeredOnLinux = true, .listOrder = 16},
      {.kind = TestKind::kUdp, .name = "UDP", .word = "udp", .formerName = "",
       .failConditions = {"Cannot contact server"}, .failValue = FailValueUse::kNever, .defaultPort = 0,
       .defaultTlsPort = 0, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = {"Address", "Host name or IP address."},
       .port = {"Port", "A UDP port that answers any datagram (such as echo, 7)."}, .portUse = PortFieldUse::kPort,
       .ssl = {}, .verifyCertificate = false, .tlsContext = false, .account = KindAccount::kNone, .user = {},
       .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kNone, .unit = "ms", .chartLabel = "Time To Echo (ms)",
       .probe = KindProbe::kUdpDatagram, .offeredOnLinux = true, .listOrder = 17},
      {.kind = TestKind::kDnsTcp, .name = "DNS (TCP)", .word = "dns_tcp", .formerName = "",
       .failConditions = {"Cannot contact DNS server"}, .failValue = FailValueUse::kNever, .defaultPort = 53,
       .defaultTlsPort = 53, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = {"DNS server", "The name server that should answer a query."},
       .port = {"Port", "The server's DNS port, usually 53."}, .portUse = PortFieldUse::kPort, .ssl = {},
       .verifyCertificate = false, .tlsContext = false, .account = KindAccount::kNone, .user = {},
       .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kNone, .unit = "ms", .chartLabel = "Time To Echo (ms)",
       .probe = KindProbe::kDnsServer, .offeredOnLinux = true, .listOrder = 5},
      {.kind = TestKind::kDnsUdp, .name = "DNS (UDP)", .word = "dns_udp", .formerName = "",
       .failConditions = {"Cannot contact DNS server"}, .failValue = FailValueUse::kNever, .defaultPort = 53,
       .defaultTlsPort = 53, .portInUse = PortInUseRule::kStoredOrDefault,
       .address = {"DNS server", "The name server that should accept a connection."},
       .port = {"Port", "The server's DNS port, usually 53."}, .portUse = PortFieldUse::kPort, .ssl = {},
       .verifyCertificate = false, .tlsContext = true, .account = KindAccount::kNone, .user = {},
       .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kNone, .unit = "ms", .chartLabel = "Time To Contact (ms)",
       .probe = KindProbe::kTcpConnect, .offeredOnLinux = true, .listOrder = 6},
      {.kind = TestKind::kDnsResolve, .name = "DNS Resolve", .word = "dns_resolve", .formerName = "",
       .failConditions = {"Cannot contact DNS server", "Cannot resolve name"}, .failValue = FailValueUse::kNever,
       .defaultPort = 0, .defaultTlsPort = 0, .portInUse = PortInUseRule::kDnsPortAlways,
       .address = {"DNS server", "The resolver to ask, on port 53."},
       .port = {"Name to resolve", "The host name the resolver should answer for."},
       .portUse = PortFieldUse::kServiceName, .ssl = {}, .verifyCertificate = false, .tlsContext = false,
       .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {}, .measured = MeasuredValue::kNone, .unit = "ms",
       .chartLabel = "Time To Echo (ms)", .probe = KindProbe::kDnsResolve, .offeredOnLinux = true,
       .listOrder = 4},
      {.kind = TestKind::kDhcp, .name = "DHCP", .word = "dhcp", .formerName = "",
       .failConditions = {"Cannot contact DHCP server"}, .failValue = FailValueUse::kNever, .defaultPort = 0,
       .defaultTlsPort = 0, .portInUse = PortInUseRule::kNone,
       .address = {"DHCP server", "Host name or IP address of the server."},
       .port = {"Port", "The UDP port the datagram goes to."}, .portUse = PortFieldUse::kPort, .ssl = {},
       .verifyCertificate = false, .tlsContext = false, .account = KindAccount::kNone, .user = {},
       .eventLog = {}, .perfInstance = {}, .perfCounter = {}, .failValueHelp = kNoFailValue, .finders = {},
       .measured = MeasuredValue::kNone, .unit = "ms", .chartLabel = "Time To Echo (ms)",
       // A DHCP server does not answer the plain datagram this kind sends: not offered for new tests.
       .probe = KindProbe::kUdpDatagram, .offeredOnLinux = false, .listOrder = 93},
      {.kind = TestKind::kTerminalServicesTcp, .name = "Remote desktop (TCP)", .word = "remote_desktop_tcp",
       .formerName = "Terminal Services (TCP)", .failConditions = {"Cannot contact terminal server"},
       .failValue = FailValueUse::kNever, .defaultPort = 0, .defaultTlsPort = 0,
       .portInUse = PortInUseRule::kStoredOrDefault, .address = Server("Remote desktop server"),
       .port = {"Port", "The server's TCP port, usually 3389 (RDP) or 5900 (VNC)."},
       .portUse = PortFieldUse::kPort, .ssl = kSslField, .verifyCertificate = false, .tlsContext = true,
       .account = KindAccount::kNone, .user = {}, .eventLog = {}, .perfInstance = {}, .perfCounter = {},
       .failValueHelp = kNoFailValue, .finders = {}, .measured = MeasuredValue::kNone, .unit = "ms",
       .chartLabel = "Time To Contact (ms)", .probe = KindProbe::kTcpConnect, .offeredOnLinux = true,
       .listOrder = 15},
  };
  // The braces above fill an initializer list, whose elements are copied into the vector, strings
  // and lists included. That cost arises once, because All keeps the result.
  return rows;
}

// Letters and digits only, in lower case: "DNS (TCP)" and "dns_tcp" both give "dnstcp".
std::string NameKey(const std::string& text) {
  // Applied to both sides of a comparison, never to text that is shown or stored. Spaces,
  // brackets, underscores and hyphens vanish, so a caller may write "SQL Server (TCP)",
  // "sql_server_tcp" or "sql-server-tcp" and gets "sqlservertcp" each time. Digits stay, which
  // keeps the 3 of POP3. Two kinds whose names differ only in punctuation or case would get the
  // same key.
  std::string key;
  // The casts matter: char may be signed, and passing a negative value to isalnum or tolower is
  // undefined. Bytes of UTF-8 text above 127 would be such values.
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Text without a letter or digit gives an empty key, which FromName turns away.
  return key;
}

}  // namespace

// The single source of the rows for the lookups below. The reference, and pointers to its rows,
// stay valid until the program ends because the vector is constant and never grows.
const std::vector<TestKindInfo>& TestKindTable::All() {
  // A local static is built on the first call, and the language makes other threads wait until it
  // is complete, so no lock is needed here. It also works when another static object asks for the
  // table during start-up, where a global vector might not have been built yet. If building
  // throws, the next call tries again.
  static const std::vector<TestKindInfo> kRows = MakeRows();
  return kRows;
}

// Turns a stored COMM_TYPE into its row, or null when there is none. Null is an ordinary answer:
// folders are stored as -1, and a database may hold a number this table does not know. Callers
// must test the result before using it.
const TestKindInfo* TestKindTable::Find(int commType) {
  const auto& rows = All();
  // The negative test comes before the cast to an unsigned type, where -1 would become a huge
  // number. The upper bound follows the table's size: with 21 rows, 20 is the last number found
  // and 21 gives null.
  if (commType < 0 || static_cast<std::size_t>(commType) >= rows.size()) return nullptr;
  // Indexes directly instead of searching for a matching kind, which is correct only while
  // MakeRows keeps its rows in number order.
  return &rows[static_cast<std::size_t>(commType)];
}

// Passes the folder number -1, which no row has, so the exception for a stored kind never applies
// and only the offered kinds remain. The list starts with HTTP, TCP, Ping and DNS Resolve, whose
// listOrder is 1 to 4.
std::vector<const TestKindInfo*> TestKindTable::OfferedInListOrder() { return ListedFor(-1); }

// Lists the kinds to choose from for a test that now has kind commType: the offered ones, plus its
// own kind even when that is no longer offered. Without the addition, the editor would have no
// entry for the kind of such a stored test. ListedFor(1) gives the 17 offered kinds and then Event
// Log, whose listOrder of 90 puts it last. For an offered kind or an unknown number the result is
// the same as OfferedInListOrder.
std::vector<const TestKindInfo*> TestKindTable::ListedFor(int commType) {
  std::vector<const TestKindInfo*> listed;
  // The row must be taken by reference: the address of a copy would dangle after each pass of the
  // loop. One condition covers both reasons to list a row, so an offered kind that is also
  // commType enters only once.
  for (const auto& row : All())
    if (row.offeredOnLinux || row.Number() == commType) listed.push_back(&row);
  // Sorts the pointers and leaves the table itself in number order, which Find depends on. The
  // comparison has to stay a strict "less than", as the sort requires. Should two kinds ever share
  // a listOrder, the stable sort keeps them in the order of their numbers, so the list does not
  // vary between calls.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const TestKindInfo* a, const TestKindInfo* b) { return a->listOrder < b->listOrder; });
  return listed;
}

// Finds the stored number for a kind given as text, whether as the name on the pages, the API's
// word or a former name. "Service (systemd)", "service_systemd" and "NT Service Status" all give
// 5. The whole key must match, so "dns" alone finds nothing. "folder" finds nothing either,
// because folders have no row.
std::optional<int> TestKindTable::FromName(const std::string& text) {
  const std::string key = NameKey(text);
  // Input such as "--" has nothing left to compare and names no kind, so it ends before the
  // search.
  if (key.empty()) return std::nullopt;
  // The first match wins, so the keys of names, words and former names must differ between rows; a
  // new kind whose key equals an older one could not be reached by name. The first character of
  // formerName is tested so that rows without a former name skip that comparison. "Terminal
  // Services (TCP)" passes the earlier rows, including plain "tcp", and matches the former name of
  // kind 20.
  for (const auto& row : All())
    if (key == NameKey(row.name) || key == NameKey(row.word) || (*row.formerName && key == NameKey(row.formerName)))
      return row.Number();
  // An unknown name is reported as no value and not as -1, since -1 is itself a stored number,
  // that of folders.
  return std::nullopt;
}

}  // namespace orl
